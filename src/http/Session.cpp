/*
 * Builds a plain TCP session and compiles SessionCore's members for it.
 */
#include "Session.hpp"

#include "SessionCore.ipp"

namespace Velmora::HTTP {

template class SessionCore<Session, TcpStream>;

Session::Session(ConnectionSocket&& socket, ConnectionServices& services) : SessionCore(services, std::move(socket)) {}

} // namespace Velmora::HTTP
