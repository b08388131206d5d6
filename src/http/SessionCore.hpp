#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>

#include "BaseSession.hpp"
#include "BeastMessages.hpp"
#include "ConnectionRegistry.hpp"
#include "ConnectionServices.hpp"
#include "DirectWrite.hpp"
#include "PreparedFile.hpp"

namespace Velmora::HTTP {

// Every connection runs on a strand of its own. Naming its type (rather than
// Asio's type-erased executor) spares each completion the erasure's cost.
using ConnectionExecutor = boost::asio::strand<boost::asio::io_context::executor_type>;
using ConnectionSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, ConnectionExecutor>;
using TcpStream = boost::beast::basic_stream<boost::asio::ip::tcp, ConnectionExecutor>;
using ConnectionTimer = boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                                          boost::asio::wait_traits<std::chrono::steady_clock>,
                                                          ConnectionExecutor>;

// What the plain and the TLS connection share: reads one request at a time,
// answers it and writes the one answer, then reads the next request or
// closes. `Derived` is the concrete session (it owns itself through
// enable_shared_from_this), `Stream` its Beast stream.
//
// Where a request is answered is decided from its route before any handler
// runs (Router::routeWithoutDatabase): on the I/O thread when the route table
// says it needs no database (refusals, pages, files, cached images);
// otherwise it goes to the database pool, whose thread routes it, once, and
// hands the answer back to this strand. A full pool queue, or a request that waits
// there too long, is answered 503. A request the parser refuses is answered
// 400, 431 (header over 8 KiB) or 413 (body over 1 MiB), one whose
// Transfer-Encoding is more than chunked, or that has one before HTTP/1.1,
// 501 or 400 (refuseTransferCoding), and the connection closed; that is
// decided from the header, before any body is waited for. Every answer
// carries the common fields (Date and X-Content-Type-Options: nosniff,
// AnswerHeader.hpp), and the answer to a HEAD request goes out without its
// body, whoever built it (headRequest).
//
// A file answer goes out in as few system calls as it can: a file the cache
// holds in memory in one write with its header; a larger one, on a plain
// connection, as its header (held back for the file's first bytes) and then
// sendfile from the cache's descriptor, under the request's deadline. A
// prepared file (PreparedFile) on a plain connection is written at once, its
// header bytes, the common fields and the file in one gathered write, no message
// built. Over TLS the file is read in pieces and encrypted as before.
//
// Threads: every handler runs on the connection's strand, so the members are
// touched by one thread at a time; no lock. A pool job touches only its own
// request and answer, and reaches the session through a post to the strand.
// At most one read or one write is in flight; each pending operation, and a
// pool job, holds the session alive.
//
// The member functions are defined in SessionCore.ipp (the file answers
// written straight to the socket in SessionSendfile.ipp), which only the two
// session sources include (they are the only ones that instantiate them).
template <class Derived, class Stream>
class SessionCore : public BaseSession {
public:
    // After an answer that closes the connection because of the request, what
    // the client still sends is read and dropped for at most this long, so the
    // answer is not lost to a reset.
    static constexpr std::chrono::seconds LINGER_TIME{2};
    static constexpr std::size_t LINGER_BYTES = 4 * 1024 * 1024;

    ~SessionCore() override = default;
    SessionCore(const SessionCore&) = delete;
    SessionCore& operator=(const SessionCore&) = delete;

    // Joins the server's connection registry, so the connection can be
    // closed to make room while it waits for a request. Right after creation.
    void join(ConnectionRegistry& registry);

    // Starts reading the next request under a fresh deadline.
    void read();

    void send(StringResponse&& response) override;
    void send(FileResponse&& response) override;
    void send(EmptyResponse&& response) override;
    void send(PreparedFileAnswer&& answer) override;
    void closeAfterAnswer() override;
    const ServerResources& resources() const override { return services.resources; }

    // The header of a request has been read: its body, if any, is read next
    // unless the header already refuses the request.
    void onHeader(boost::beast::error_code ec, std::size_t bytes);
    void onRead(boost::beast::error_code ec, std::size_t bytes);
    void onWrite(bool close, boost::beast::error_code ec, std::size_t bytes);
    // Logs and closes the socket; after a refusal it shuts the sending
    // direction down instead and reads what still arrives for a while (drain).
    void close();
    // On the strand: closes the connection if it still waits for a request.
    void closeIfIdle();

    const std::string& peer() const { return peerAddress; }
    // The connection's strand; any thread may post to it.
    ConnectionExecutor executor() { return stream.get_executor(); }

protected:
    template <class... StreamArgs>
    SessionCore(ConnectionServices& services, StreamArgs&&... streamArgs);

    // Reading, handling and writing one request must end within this time.
    void armDeadline();
    // Waiting for the peer (a request, or the TLS handshake): the connection
    // may be closed to make room, until peerArrived().
    void waitingForPeer();
    void peerArrived();

    ConnectionServices& services;
    Stream stream;
    Request request;
    // Reads one request, header first; its message becomes `request` once read.
    std::optional<boost::beast::http::request_parser<StringBody>> parser;
    std::string peerAddress;
    boost::beast::flat_buffer buffer;
    // The response being written, kept alive until its write completes.
    std::shared_ptr<void> responseHolder;

private:
    class DatabaseJob;

    // Keeps `response` until its write completes, with the fields every answer
    // carries added (addCommonFields).
    template <class Response>
    std::decay_t<Response>& hold(Response&& response);
    template <class Response>
    void write(Response&& response);
    // Writes a file answer whose file is not in memory with sendfile (plain TCP).
    void sendFile(FileResponse&& response);
    // Makes the socket non-blocking for a direct write; answers the failure itself.
    bool directWritable(bool close);
    // Completes a direct write as its last push left it, or waits for room;
    // `inHandler`: the push ran inside the handler that answered.
    void afterPush(DirectWrite::Progress progress, bool close, bool inHandler);
    void continueFile(bool close);
    void awaitWritable(bool close);
    // Hands the request to the database pool, or answers 503 when its queue is full.
    void handOverToDatabase();
    // Answers a request the parser (or its transfer coding) refused, then closes.
    void refuse(unsigned status);
    void drain();
    void onDrain(boost::beast::error_code ec, std::size_t bytes);

    Derived& derived() { return static_cast<Derived&>(*this); }

    ConnectionRegistry::Membership membership;
    // The request being answered is HEAD: what this connection writes for it
    // leaves the body out. Kept here, as the request itself may have gone to
    // the database pool.
    bool headRequest = false;
    bool forceClose = false;
    bool waiting = false;
    bool lingerAfterClose = false;
    std::size_t drained = 0;
    // When the request being answered must be done (armDeadline).
    std::chrono::steady_clock::time_point deadline;

    // The file answer being written straight to the socket, and what its
    // pieces point into besides the answer itself.
    struct FileSending {
        DirectWrite write;
        // sendFile: the header as Beast writes it; then the file.
        std::string header;
        // A prepared file: the header's last lines (the common fields and the
        // blank line); its header and bytes are the file's own.
        std::string tail;
        // The prepared file, held only while its write waits for room.
        std::shared_ptr<const PreparedFile> prepared;
    };
    FileSending fileSending;
    // Ends a sendfile wait that outlives the deadline; made on first use.
    std::optional<ConnectionTimer> fileTimer;
};

} // namespace Velmora::HTTP
