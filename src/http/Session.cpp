#include "Session.hpp"

#include "SessionCore.ipp"

namespace Velmora::HTTP {

template class SessionCore<Session, TcpStream>;

Session::Session(ConnectionSocket&& socket, std::chrono::steady_clock::duration requestTimeout,
                 Util::LogRateLimiter& errorLines)
    : SessionCore(requestTimeout, errorLines, std::move(socket))
{
}

} // namespace Velmora::HTTP
