#pragma once

// The definitions of SessionCore; included by Session.cpp and SSLSession.cpp only.

#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <spdlog/spdlog.h>

#include "AnswerHeader.hpp"
#include "ControllerBase.hpp"
#include "DatabasePool.hpp"
#include "DeferredAnswer.hpp"
#include "RequestErrorLines.hpp"
#include "FileStreamBody.hpp"
#include "Router.hpp"
#include "SessionCore.hpp"
#include "TransferCoding.hpp"
#include "util/LogRateLimiter.hpp"

namespace Velmora::HTTP {

namespace sessionDetail {

namespace http = boost::beast::http;

// The answer to a request the parser refused: 431 for a header over its
// limit, 413 for a body over its limit, 400 for a malformed request; empty
// for a failure of the connection itself (reset, cut off within a request),
// which gets no answer.
inline std::optional<unsigned> refusalStatus(const boost::beast::error_code& ec)
{
    if (ec.category() != http::make_error_code(http::error::bad_method).category()) {
        return std::nullopt;
    }
    switch (static_cast<http::error>(ec.value())) {
    case http::error::header_limit: return 431;
    case http::error::body_limit: return 413;
    case http::error::bad_line_ending:
    case http::error::bad_method:
    case http::error::bad_target:
    case http::error::bad_version:
    case http::error::bad_field:
    case http::error::bad_value:
    case http::error::bad_content_length:
    case http::error::bad_transfer_encoding:
    case http::error::bad_chunk:
    case http::error::bad_chunk_extension:
    case http::error::bad_obs_fold: return 400;
    default: return std::nullopt;
    }
}

// Delivers a kept answer on its connection's strand.
template <class Session>
void deliver(std::shared_ptr<Session> session, std::shared_ptr<DeferredAnswer> answer)
{
    const auto executor = session->executor();
    boost::asio::post(executor, [session = std::move(session), answer = std::move(answer)] {
        answer->deliverTo(*session);
    });
}

} // namespace sessionDetail

// One request's database work: routed on a pool thread, answered on the strand.
template <class Derived, class Stream>
class SessionCore<Derived, Stream>::DatabaseJob final : public DatabasePool::Job {
public:
    DatabaseJob(std::shared_ptr<Derived> session, Request&& request)
        : request(std::move(request)), session(std::move(session))
    {
    }

    void run() override
    {
        auto answer = std::make_shared<DeferredAnswer>(session->resources());
        Router::route(*answer, std::move(request));
        sessionDetail::deliver(std::move(session), std::move(answer));
    }

    void expire() override
    {
        session->services.lines.log("Request waited too long for the database", spdlog::level::warn,
                                    "Request {} waited too long for the database: answered 503",
                                    requestText(request.target()));
        auto answer = std::make_shared<DeferredAnswer>(session->resources());
        ControllerBase::responseServiceUnavailable(*answer, request);
        sessionDetail::deliver(std::move(session), std::move(answer));
    }

    Request request;

private:
    std::shared_ptr<Derived> session;
};

template <class Derived, class Stream>
template <class... StreamArgs>
SessionCore<Derived, Stream>::SessionCore(ConnectionServices& services, StreamArgs&&... streamArgs)
    : services(services), stream(std::forward<StreamArgs>(streamArgs)...)
{
    // Throws when the peer has already gone; the server then drops the connection.
    peerAddress = boost::beast::get_lowest_layer(stream).socket().remote_endpoint().address().to_string();
}

template <class Derived, class Stream>
void SessionCore<Derived, Stream>::join(ConnectionRegistry& registry)
{
    membership = registry.join([weak = derived().weak_from_this(), executor = stream.get_executor()] {
        boost::asio::post(executor, [weak] {
            if (const auto self = weak.lock()) {
                self->closeIfIdle();
            }
        });
    });
}

template <class Derived, class Stream>
void SessionCore<Derived, Stream>::armDeadline()
{
    boost::beast::get_lowest_layer(stream).expires_after(services.requestTimeout);
    deadline = std::chrono::steady_clock::now() + services.requestTimeout;
}

template <class Derived, class Stream>
void SessionCore<Derived, Stream>::waitingForPeer()
{
    waiting = true;
    membership.idle();
}

template <class Derived, class Stream>
void SessionCore<Derived, Stream>::peerArrived()
{
    waiting = false;
    membership.busy();
}

template <class Derived, class Stream>
void SessionCore<Derived, Stream>::read()
{
    request = {};
    headRequest = false;
    forceClose = false;
    waitingForPeer();
    armDeadline();
    // The parser keeps its defaults: 8 KiB of header, 1 MiB of body.
    parser.emplace();
    boost::beast::http::async_read_header(
        stream, buffer, *parser,
        [self = derived().shared_from_this()](boost::beast::error_code ec, std::size_t bytes) {
            self->onHeader(ec, bytes);
        });
}

template <class Derived, class Stream>
void SessionCore<Derived, Stream>::onHeader(boost::beast::error_code ec, std::size_t bytes)
{
    // A request its Transfer-Encoding refuses is answered now: a body framed
    // by it (or an HTTP/1.0 client's, framed by nothing) may never come.
    if (ec || parser->is_done() || refuseTransferCoding(parser->get())) {
        onRead(ec, bytes);
        return;
    }
    boost::beast::http::async_read(
        stream, buffer, *parser,
        [self = derived().shared_from_this(), bytes](boost::beast::error_code bodyError, std::size_t bodyBytes) {
            self->onRead(bodyError, bytes + bodyBytes);
        });
}

template <class Derived, class Stream>
void SessionCore<Derived, Stream>::onRead(boost::beast::error_code ec, std::size_t bytes)
{
    peerArrived();
    spdlog::debug("Read {} bytes from: {}", bytes, peerAddress);
    if (ec == boost::asio::error::operation_aborted) {
        return; // closed to make room (logged then), or the server stops
    }
    if (ec == boost::beast::http::error::end_of_stream) {
        spdlog::debug("Received end_of_stream from client: {}", peerAddress);
        close();
        return;
    }
    if (ec == boost::beast::error::timeout) {
        services.lines.log("Connection timedout", spdlog::level::warn, "Connection timedout to client: {}",
                           peerAddress);
        close();
        return;
    }
    if (ec) {
        services.lines.log("Cannot read a request", spdlog::level::err, "{}", ec.message());
        if (const std::optional<unsigned> status = sessionDetail::refusalStatus(ec)) {
            refuse(*status);
        }
        return;
    }
    request = parser->release();
    if (spdlog::should_log(spdlog::level::debug)) {
        spdlog::debug("New Request: {} {}", requestText(request.method_string()), requestText(request.target()));
    }
    headRequest = request.method() == boost::beast::http::verb::head;
    if (const std::optional<TransferCodingRefusal> refusal = refuseTransferCoding(request)) {
        services.lines.log("Request with a transfer coding refused", spdlog::level::err,
                           "Request {} refused with {}: its Transfer-Encoding \"{}\" {}",
                           requestText(request.target()), refusal->status, requestText(refusal->codings),
                           refusal->reason);
        refuse(refusal->status);
        return;
    }
    // Answered here unless its route needs the database: then no handler has run yet.
    if (!Router::routeWithoutDatabase(*this, request)) {
        handOverToDatabase();
    }
}

template <class Derived, class Stream>
void SessionCore<Derived, Stream>::handOverToDatabase()
{
    std::unique_ptr<DatabaseJob> job = std::make_unique<DatabaseJob>(derived().shared_from_this(), std::move(request));
    std::unique_ptr<DatabasePool::Job> offered = std::move(job);
    if (services.databasePool.submit(offered)) {
        return;
    }
    auto& refused = static_cast<DatabaseJob&>(*offered);
    services.lines.log("Database queue full", spdlog::level::warn,
                       "Request {} found the database queue full: answered 503",
                       requestText(refused.request.target()));
    ControllerBase::responseServiceUnavailable(*this, refused.request);
}

template <class Derived, class Stream>
void SessionCore<Derived, Stream>::refuse(unsigned status)
{
    StringResponse answer = ControllerBase::errorAnswer(status, request);
    answer.keep_alive(false);
    lingerAfterClose = true;
    send(std::move(answer));
}

template <class Derived, class Stream>
void SessionCore<Derived, Stream>::send(StringResponse&& response)
{
    if (headRequest) {
        write(EmptyResponse{std::move(response.base())});
        return;
    }
    write(std::move(response));
}

template <class Derived, class Stream>
void SessionCore<Derived, Stream>::send(FileResponse&& response)
{
    if (headRequest) {
        write(EmptyResponse{std::move(response.base())});
        return;
    }
    if constexpr (std::is_same_v<Stream, TcpStream>) {
        const auto& file = response.body().file();
        if (file && !file->inMemory()) {
            sendFile(std::move(response));
            return;
        }
    }
    write(std::move(response));
}

template <class Derived, class Stream>
void SessionCore<Derived, Stream>::send(EmptyResponse&& response)
{
    write(std::move(response));
}

template <class Derived, class Stream>
void SessionCore<Derived, Stream>::closeAfterAnswer()
{
    forceClose = true;
}

// Whether the connection must close once `response` is written: when the peer
// can only tell the end of the body by the close, or when keep-alive is off.
template <class Response>
bool closesConnection(const Response& response)
{
    const unsigned status = response.result_int();
    const bool bodyDelimited = (status >= 100 && status < 200) || status == 204 || status == 304 ||
                               response.has_content_length() || response.chunked();
    return !bodyDelimited || !response.keep_alive();
}

template <class Derived, class Stream>
template <class Response>
std::decay_t<Response>& SessionCore<Derived, Stream>::hold(Response&& response)
{
    auto message = std::make_shared<std::decay_t<Response>>(std::move(response));
    addCommonFields(message->base());
    responseHolder = message;
    return *message;
}

template <class Derived, class Stream>
template <class Response>
void SessionCore<Derived, Stream>::write(Response&& response)
{
    auto& message = hold(std::move(response));
    const bool close = closesConnection(message);
    // No new deadline: the one the read of this request set covers the write.
    boost::beast::http::async_write(
        stream, message, [self = derived().shared_from_this(), close](boost::beast::error_code ec, std::size_t bytes) {
            self->onWrite(close, ec, bytes);
        });
}

template <class Derived, class Stream>
void SessionCore<Derived, Stream>::onWrite(bool closing, boost::beast::error_code ec, std::size_t bytes)
{
    spdlog::debug("{} bytes succesfully sent to: {}", bytes, peerAddress);
    closing = closing || forceClose;
    if (!closing) {
        spdlog::debug("Not closing the connection");
    }
    if (ec) {
        services.lines.log("Cannot write an answer", spdlog::level::warn, "{}", ec.message());
        return;
    }
    if (closing) {
        close();
        return;
    }
    responseHolder.reset();
    read();
}

template <class Derived, class Stream>
void SessionCore<Derived, Stream>::close()
{
    services.lines.log("Closing connection", spdlog::level::info, Derived::CLOSING_MESSAGE, peerAddress);
    boost::beast::error_code ignored;
    auto& socket = boost::beast::get_lowest_layer(stream).socket();
    if (lingerAfterClose) {
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
        boost::beast::get_lowest_layer(stream).expires_after(LINGER_TIME);
        drain();
        return;
    }
    // Nothing more is read: closing now sends the same end of stream as a
    // shutdown would, one system call fewer per connection.
    socket.close(ignored);
}

template <class Derived, class Stream>
void SessionCore<Derived, Stream>::drain()
{
    buffer.consume(buffer.size());
    stream.async_read_some(buffer.prepare(64 * 1024),
                           [self = derived().shared_from_this()](boost::beast::error_code ec, std::size_t bytes) {
                               self->onDrain(ec, bytes);
                           });
}

template <class Derived, class Stream>
void SessionCore<Derived, Stream>::onDrain(boost::beast::error_code ec, std::size_t bytes)
{
    drained += bytes;
    if (ec || drained >= LINGER_BYTES) {
        return; // the peer closed, the time is up or enough was read: the socket closes with the session
    }
    drain();
}

template <class Derived, class Stream>
void SessionCore<Derived, Stream>::closeIfIdle()
{
    if (!waiting) {
        return;
    }
    services.lines.log("Closing idle connection", spdlog::level::info,
                       "Closing idle connection to {}: the server is at its connection limit", peerAddress);
    boost::beast::get_lowest_layer(stream).close();
}

} // namespace Velmora::HTTP

// The sendfile path uses closesConnection above.
#include "SessionSendfile.ipp"
