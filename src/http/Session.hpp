#pragma once

#include <memory>
#include <string_view>

#include "SessionCore.hpp"

namespace Velmora::HTTP {

// One plain TCP connection of the web server (see SessionCore). Created by
// the server under shared ownership; lives while one of its operations is pending.
class Session : public std::enable_shared_from_this<Session>, public SessionCore<Session, TcpStream> {
public:
    static constexpr std::string_view CLOSING_MESSAGE = "Closing session connection to: {}";

    // Takes the accepted socket (its executor is the connection's strand).
    // Throws when the peer's address cannot be read.
    Session(ConnectionSocket&& socket, ConnectionServices& services);
};

extern template class SessionCore<Session, TcpStream>;

} // namespace Velmora::HTTP
