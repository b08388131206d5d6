#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

namespace Velmora::LB {

struct ServerState;

// Starts one client connection on the loop thread: the TLS handshake when
// `tls` is given, the upgrade request, then the live WebSocket. The session
// keeps itself alive until the connection ends.
void startSession(ServerState& state, boost::asio::ip::tcp::socket socket, boost::asio::ssl::context* tls);

} // namespace Velmora::LB
