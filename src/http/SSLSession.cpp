/*
 * Runs the server side of the TLS handshake on an accepted connection under the request deadline,
 * then enters the shared read-and-answer loop of SessionCore. A handshake failure is logged at
 * warning level and closes the connection. An aborted or truncated handshake is dropped without
 * logging.
 */
#include "SSLSession.hpp"

#include <boost/asio/ssl/error.hpp>

#include "SessionCore.ipp"

namespace Velmora::HTTP {

// SessionCore's members are compiled for the TLS stream here, matching the extern declaration in
// the header.
template class SessionCore<SSLSession, TlsStream>;

SSLSession::SSLSession(ConnectionSocket&& socket, boost::asio::ssl::context& context, ConnectionServices& services)
    : SessionCore(services, std::move(socket), context)
{
}

void SSLSession::handshake()
{
    // Marked as waiting first, so the connection can be closed to make room while the client has
    // not finished the handshake; peerArrived in onHandShake ends that.
    waitingForPeer();
    armDeadline();
    stream.async_handshake(boost::asio::ssl::stream_base::server,
                           [self = shared_from_this()](boost::beast::error_code ec) { self->onHandShake(ec); });
}

void SSLSession::onHandShake(boost::beast::error_code ec)
{
    peerArrived();
    if (ec == boost::asio::ssl::error::stream_truncated || ec == boost::asio::error::operation_aborted) {
        return; // the peer left, or the connection was closed to make room
    }
    if (ec) {
        services.lines.log("SSL handshake failed", spdlog::level::warn, "Error in performing SSL handshake: {}",
                           ec.message());
        close();
        return;
    }
    read();
}

} // namespace Velmora::HTTP
