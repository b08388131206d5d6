#include "lb/Listener.hpp"

#include <boost/asio/ip/v6_only.hpp>
#include <spdlog/spdlog.h>

#include "lb/Session.hpp"

namespace Velmora::LB {

namespace {

// Accept fails this way only when the process is out of descriptors or memory:
// wait a little instead of spinning on the error.
constexpr auto ACCEPT_RETRY_DELAY = std::chrono::seconds(1);
// The kernel's send buffer of a client connection. Left to grow by itself it
// reaches megabytes for a client that does not read; this holds many ticks of
// the largest message, and a client that stops reading fills its queue (and is
// disconnected) instead of the kernel's memory.
constexpr int SEND_BUFFER_BYTES = 128 * 1024;

} // namespace

Listener::Listener(asio::io_context& ioContext, ServerState& state, asio::ssl::context* tls)
    : state(state), tls(tls), acceptor(ioContext), acceptRetryTimer(ioContext)
{
}

ErrorCode Listener::listen(const std::string& address, std::uint16_t port)
{
    if (!address.empty()) {
        ErrorCode ec;
        const asio::ip::address parsed = asio::ip::make_address(address, ec);
        return ec ? ec : bindAndListen(tcp::endpoint(parsed, port));
    }
    // All interfaces: IPv6 and IPv4 on one socket, IPv4 alone on hosts without IPv6.
    ErrorCode ec = bindAndListen(tcp::endpoint(tcp::v6(), port));
    if (ec == asio::error::address_family_not_supported) {
        ec = bindAndListen(tcp::endpoint(tcp::v4(), port));
    }
    return ec;
}

ErrorCode Listener::bindAndListen(const tcp::endpoint& endpoint)
{
    ErrorCode ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    }
    if (!ec && endpoint.address().is_v6() && endpoint.address().is_unspecified()) {
        acceptor.set_option(asio::ip::v6_only(false), ec);
    }
    if (!ec) {
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (!ec) {
        port = acceptor.local_endpoint(ec).port();
    }
    if (ec && acceptor.is_open()) {
        ErrorCode ignored;
        acceptor.close(ignored);
    }
    return ec;
}

void Listener::accept()
{
    acceptor.async_accept([this](ErrorCode ec, tcp::socket socket) { onAccept(ec, std::move(socket)); });
}

void Listener::onAccept(ErrorCode ec, tcp::socket socket)
{
    if (ec == asio::error::operation_aborted) {
        return;
    }
    if (ec) {
        state.connectionLog.log(ACCEPT_FAILED, spdlog::level::warn, "Websocket server cannot accept a connection: {}",
                                ec.message());
        acceptRetryTimer.expires_after(ACCEPT_RETRY_DELAY);
        acceptRetryTimer.async_wait([this](ErrorCode waitError) {
            if (!waitError) {
                accept();
            }
        });
        return;
    }
    ErrorCode ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    socket.set_option(asio::socket_base::send_buffer_size(SEND_BUFFER_BYTES), ignored);
    startSession(state, std::move(socket), tls);
    accept();
}

} // namespace Velmora::LB
