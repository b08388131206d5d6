#pragma once

#include <memory>
#include <string_view>

#include <boost/asio/ssl/context.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "SessionCore.hpp"

namespace Velmora::HTTP {

using TlsStream = boost::beast::ssl_stream<TcpStream>;

// One TLS connection of the web server: the TLS handshake, then as a plain
// session (see SessionCore). No TLS close alert is ever sent.
class SSLSession : public std::enable_shared_from_this<SSLSession>, public SessionCore<SSLSession, TlsStream> {
public:
    static constexpr std::string_view CLOSING_MESSAGE = "Closing SSLSession connection to: {}";

    // Takes the accepted socket and builds its TLS engine from the server's
    // context, which must outlive the session. Throws when the peer's address
    // cannot be read or the engine cannot be made.
    SSLSession(ConnectionSocket&& socket, boost::asio::ssl::context& context, ConnectionServices& services);

    // Starts the server side of the TLS handshake under the request deadline.
    void handshake();
    void onHandShake(boost::beast::error_code ec);
};

extern template class SessionCore<SSLSession, TlsStream>;

} // namespace Velmora::HTTP
