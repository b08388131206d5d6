#pragma once

// The definitions of SessionCore; included by Session.cpp and SSLSession.cpp only.

#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <spdlog/spdlog.h>

#include "FileStreamBody.hpp"
#include "Router.hpp"
#include "SessionCore.hpp"

namespace Velmora::HTTP {

template <class Derived, class Stream>
template <class... StreamArgs>
SessionCore<Derived, Stream>::SessionCore(std::chrono::steady_clock::duration requestTimeout,
                                          Util::LogRateLimiter& errorLines, StreamArgs&&... streamArgs)
    : errorLines(errorLines), stream(std::forward<StreamArgs>(streamArgs)...), requestTimeout(requestTimeout)
{
    // Throws when the peer has already gone; the server then drops the connection.
    peerAddress = boost::beast::get_lowest_layer(stream).socket().remote_endpoint().address().to_string();
}

template <class Derived, class Stream>
void SessionCore<Derived, Stream>::armDeadline()
{
    boost::beast::get_lowest_layer(stream).expires_after(requestTimeout);
}

template <class Derived, class Stream>
void SessionCore<Derived, Stream>::read()
{
    request = {};
    headRequest = false;
    forceClose = false;
    armDeadline();
    boost::beast::http::async_read(
        stream, buffer, request, [self = derived().shared_from_this()](boost::beast::error_code ec, std::size_t bytes) {
            self->onRead(ec, bytes);
        });
}

template <class Derived, class Stream>
void SessionCore<Derived, Stream>::onRead(boost::beast::error_code ec, std::size_t bytes)
{
    spdlog::debug("Read {} bytes from: {}", bytes, peerAddress);
    if (ec == boost::beast::http::error::end_of_stream) {
        spdlog::debug("Received end_of_stream from client: {}", peerAddress);
        close();
        return;
    }
    if (ec == boost::beast::error::timeout) {
        errorLines.log("Connection timedout", spdlog::level::warn, "Connection timedout to client: {}", peerAddress);
        close();
        return;
    }
    if (ec) {
        errorLines.log("Cannot read a request", spdlog::level::err, "{}", ec.message());
        return;
    }
    const auto method = request.method_string();
    const auto target = request.target();
    spdlog::debug("New Request: {} {}", std::string_view(method.data(), method.size()),
                  std::string_view(target.data(), target.size()));
    headRequest = request.method() == boost::beast::http::verb::head;
    Router::route(*this, std::move(request));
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
    write(boost::beast::http::response<FileStreamBody>{std::move(response.base()), std::move(response.body())});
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
void SessionCore<Derived, Stream>::write(Response&& response)
{
    auto message = std::make_shared<std::decay_t<Response>>(std::move(response));
    const bool close = closesConnection(*message);
    responseHolder = message;
    // No new deadline: the one the read of this request set covers the write.
    boost::beast::http::async_write(
        stream, *message, [self = derived().shared_from_this(), close](boost::beast::error_code ec, std::size_t bytes) {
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
        errorLines.log("Cannot write an answer", spdlog::level::warn, "{}", ec.message());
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
    spdlog::info(Derived::CLOSING_MESSAGE, peerAddress);
    boost::beast::error_code ignored;
    boost::beast::get_lowest_layer(stream).socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
}

} // namespace Velmora::HTTP
