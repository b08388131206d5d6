#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "lb/ServerState.hpp"

namespace Velmora::LB {

// Accepts connections on the loop thread and starts a Session for each.
class Listener {
public:
    // `tls`, when given, outlives the listener and every session.
    Listener(asio::io_context& ioContext, ServerState& state, asio::ssl::context* tls);

    // Binds `address` (empty: all interfaces) and `port`; returns the error.
    ErrorCode listen(const std::string& address, std::uint16_t port);
    // The port bound by listen(); any thread.
    std::uint16_t boundPort() const { return port; }
    // Starts the accept loop.
    void accept();

private:
    ErrorCode bindAndListen(const tcp::endpoint& endpoint);
    void onAccept(ErrorCode ec, tcp::socket socket);

    ServerState& state;
    asio::ssl::context* tls;
    tcp::acceptor acceptor;
    asio::steady_timer acceptRetryTimer;
    std::uint16_t port = 0;
};

} // namespace Velmora::LB
