#include "Session.hpp"

#include "SessionCore.ipp"

namespace Velmora::HTTP {

template class SessionCore<Session, TcpStream>;

Session::Session(ConnectionSocket&& socket, std::chrono::steady_clock::duration requestTimeout)
    : SessionCore(requestTimeout, std::move(socket))
{
}

} // namespace Velmora::HTTP
