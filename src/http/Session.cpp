#include "Session.hpp"

#include "SessionCore.ipp"

namespace Velmora::HTTP {

template class SessionCore<Session, boost::beast::tcp_stream>;

Session::Session(boost::asio::ip::tcp::socket&& socket, std::chrono::steady_clock::duration requestTimeout)
    : SessionCore(requestTimeout, std::move(socket))
{
}

} // namespace Velmora::HTTP
