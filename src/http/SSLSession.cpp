#include "SSLSession.hpp"

#include <boost/asio/ssl/error.hpp>

#include "SessionCore.ipp"

namespace Velmora::HTTP {

template class SessionCore<SSLSession, TlsStream>;

SSLSession::SSLSession(ConnectionSocket&& socket, boost::asio::ssl::context& context,
                       std::chrono::steady_clock::duration requestTimeout, Util::LogRateLimiter& errorLines)
    : SessionCore(requestTimeout, errorLines, std::move(socket), context)
{
}

void SSLSession::handshake()
{
    armDeadline();
    stream.async_handshake(boost::asio::ssl::stream_base::server,
                           [self = shared_from_this()](boost::beast::error_code ec) { self->onHandShake(ec); });
}

void SSLSession::onHandShake(boost::beast::error_code ec)
{
    if (ec == boost::asio::ssl::error::stream_truncated) {
        return;
    }
    if (ec) {
        errorLines.log("SSL handshake failed", spdlog::level::warn, "Error in performing SSL handshake: {}",
                       ec.message());
        close();
        return;
    }
    read();
}

} // namespace Velmora::HTTP
