#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "BaseSession.hpp"
#include "BeastMessages.hpp"
#include "util/LogRateLimiter.hpp"

namespace Velmora::HTTP {

// Every connection runs on a strand of its own. Naming its type (rather than
// Asio's type-erased executor) spares each completion the erasure's cost.
using ConnectionExecutor = boost::asio::strand<boost::asio::io_context::executor_type>;
using ConnectionSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, ConnectionExecutor>;
using TcpStream = boost::beast::basic_stream<boost::asio::ip::tcp, ConnectionExecutor>;

// What the plain and the TLS connection share: reads one request at a time,
// hands it to Router::route and writes the one answer, then reads the next
// request or closes. `Derived` is the concrete session (it owns itself through
// enable_shared_from_this), `Stream` its Beast stream.
//
// Threads: every handler runs on the connection's strand, so the members are
// touched by one thread at a time; no lock. At most one read or one write is
// in flight; each pending operation holds the session alive.
//
// The member functions are defined in SessionCore.ipp, which only the two
// session sources include (they are the only ones that instantiate them).
template <class Derived, class Stream>
class SessionCore : public BaseSession {
public:
    ~SessionCore() override = default;
    SessionCore(const SessionCore&) = delete;
    SessionCore& operator=(const SessionCore&) = delete;

    // Starts reading the next request under a fresh deadline.
    void read();

    void send(StringResponse&& response) override;
    void send(FileResponse&& response) override;
    void send(EmptyResponse&& response) override;
    void closeAfterAnswer() override;

    void onRead(boost::beast::error_code ec, std::size_t bytes);
    void onWrite(bool close, boost::beast::error_code ec, std::size_t bytes);
    // Logs and shuts the sending direction down; the socket closes with the session.
    void close();

    const std::string& peer() const { return peerAddress; }

protected:
    // `errorLines` (the server's, which outlives every session) limits the
    // warning and error lines about single connections.
    template <class... StreamArgs>
    SessionCore(std::chrono::steady_clock::duration requestTimeout, Util::LogRateLimiter& errorLines,
                StreamArgs&&... streamArgs);

    // Reading, handling and writing one request must end within this time.
    void armDeadline();

    Util::LogRateLimiter& errorLines;
    Stream stream;
    Request request;
    std::string peerAddress;
    boost::beast::flat_buffer buffer;
    // The response being written, kept alive until its write completes.
    std::shared_ptr<void> responseHolder;

private:
    template <class Response>
    void write(Response&& response);

    Derived& derived() { return static_cast<Derived&>(*this); }

    std::chrono::steady_clock::duration requestTimeout;
    bool headRequest = false;
    bool forceClose = false;
};

} // namespace Velmora::HTTP
