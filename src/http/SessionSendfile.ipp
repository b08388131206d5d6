#pragma once

// The sendfile path of SessionCore: a file answer whose file the cache holds
// open rather than in memory, on a plain connection. Included at the end of
// SessionCore.ipp, so by Session.cpp and SSLSession.cpp only.

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/error.hpp>

#include "FileStreamBody.hpp"
#include "HttpDate.hpp"
#include "SessionCore.hpp"

namespace Velmora::HTTP {

template <class Derived, class Stream>
void SessionCore<Derived, Stream>::sendFile(FileResponse&& response)
{
    auto message = std::make_shared<FileResponse>(std::move(response));
    message->set(boost::beast::http::field::date, currentHttpDate());
    message->set("X-Content-Type-Options", "nosniff");
    const bool close = closesConnection(*message);
    responseHolder = message;

    fileSending = FileSending{};
    Fields::writer header(message->base(), message->version(), message->result_int());
    for (const auto piece : header.get()) {
        fileSending.header.append(static_cast<const char*>(piece.data()), piece.size());
    }
    fileSending.descriptor = message->body().file()->fileDescriptor();
    fileSending.size = message->body().size();

    auto& socket = boost::beast::get_lowest_layer(stream).socket();
    if (!socket.native_non_blocking()) {
        boost::beast::error_code ec;
        socket.native_non_blocking(true, ec);
        if (ec) {
            onWrite(close, ec, 0);
            return;
        }
    }
    // Not from here: the handler that answered still holds the request, which
    // a write finished at once would replace with the next one.
    boost::asio::post(stream.get_executor(), [self = derived().shared_from_this(), close] {
        self->continueFile(close);
    });
}

// Sends what the socket takes now: the header with MSG_MORE (so it leaves
// with the file's first bytes), then the file by sendfile; waits for room
// when the socket's buffer is full.
template <class Derived, class Stream>
void SessionCore<Derived, Stream>::continueFile(bool close)
{
    const int socket = boost::beast::get_lowest_layer(stream).socket().native_handle();
    FileSending& sending = fileSending;
    for (;;) {
        ssize_t sent = 0;
        if (sending.headerSent < sending.header.size()) {
            sent = ::send(socket, sending.header.data() + sending.headerSent,
                          sending.header.size() - sending.headerSent, MSG_MORE | MSG_NOSIGNAL);
        } else if (sending.offset < sending.size) {
            auto offset = static_cast<off_t>(sending.offset);
            sent = ::sendfile(socket, sending.descriptor, &offset, sending.size - sending.offset);
            if (sent == 0) {
                // The file shrank while it was being sent.
                onWrite(close, boost::beast::http::error::short_read, sending.headerSent + sending.offset);
                return;
            }
        } else {
            onWrite(close, {}, sending.headerSent + sending.offset);
            return;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            awaitWritable(close);
            return;
        }
        if (sent < 0) {
            onWrite(close, boost::beast::error_code(errno, boost::system::generic_category()),
                    sending.headerSent + sending.offset);
            return;
        }
        if (sending.headerSent < sending.header.size()) {
            sending.headerSent += static_cast<std::size_t>(sent);
        } else {
            sending.offset += static_cast<std::uint64_t>(sent);
        }
    }
}

// Waits until the socket takes more, but not past the request's deadline:
// then the connection is closed, as Beast's own writes do.
template <class Derived, class Stream>
void SessionCore<Derived, Stream>::awaitWritable(bool close)
{
    auto& socket = boost::beast::get_lowest_layer(stream).socket();
    if (!fileTimer) {
        fileTimer.emplace(stream.get_executor());
    }
    fileTimer->expires_at(deadline);
    fileTimer->async_wait([self = derived().shared_from_this()](boost::beast::error_code ec) {
        // A timer that fired as the wait ended belongs to an earlier answer:
        // the deadline has moved on since.
        if (!ec && std::chrono::steady_clock::now() >= self->deadline) {
            boost::beast::error_code ignored;
            boost::beast::get_lowest_layer(self->stream).socket().cancel(ignored);
        }
    });
    socket.async_wait(boost::asio::socket_base::wait_write,
                      [self = derived().shared_from_this(), close](boost::beast::error_code ec) {
                          self->fileTimer->cancel();
                          if (ec == boost::asio::error::operation_aborted) {
                              ec = boost::beast::error::timeout;
                          }
                          if (ec) {
                              self->onWrite(close, ec, self->fileSending.headerSent + self->fileSending.offset);
                              return;
                          }
                          self->continueFile(close);
                      });
}

} // namespace Velmora::HTTP
