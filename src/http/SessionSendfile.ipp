#pragma once

// The direct file answers of SessionCore on a plain connection, written
// straight to the socket (DirectWrite) rather than through Beast: a file the
// cache holds open, by sendfile after its header; a prepared file, its header
// bytes, the date and the file in one gathered write. Included at the end of
// SessionCore.ipp, so by Session.cpp and SSLSession.cpp only.

#include <string_view>
#include <type_traits>

#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/error.hpp>

#include "AnswerHeader.hpp"
#include "BeastMessages.hpp"
#include "FileStreamBody.hpp"
#include "PreparedFile.hpp"
#include "SessionCore.hpp"

namespace Velmora::HTTP {

template <class Derived, class Stream>
void SessionCore<Derived, Stream>::sendFile(FileResponse&& response)
{
    const FileResponse& message = hold(std::move(response));
    const bool close = closesConnection(message);

    FileSending& sending = fileSending;
    sending.write.reset();
    sending.header.clear();
    appendHeaderBytes(sending.header, message.base());
    sending.write.addPiece(sending.header.data(), sending.header.size());
    sending.write.setFile(message.body().file()->fileDescriptor(), message.body().size());
    if (!directWritable(close)) {
        return;
    }
    afterPush(sending.write.push(boost::beast::get_lowest_layer(stream).socket().native_handle()), close, true);
}

// The prepared header, then the fields every answer carries, as
// SessionCore::write adds them to a message (last), then the file unless the
// request is HEAD.
template <class Derived, class Stream>
void SessionCore<Derived, Stream>::send(PreparedFileAnswer&& answer)
{
    const bool keepAlive = answer.request.keep_alive();
    const std::string_view header = answer.file->header(answer.request.version(), keepAlive);
    if (!std::is_same_v<Stream, TcpStream> || header.empty()) {
        BaseSession::send(std::move(answer)); // written as a message
        return;
    }
    // The answer has a Content-Length, so only keep-alive decides (closesConnection).
    const bool close = !keepAlive;
    FileSending& sending = fileSending;
    sending.write.reset();
    sending.tail.clear();
    appendCommonFields(sending.tail);
    sending.tail.append("\r\n");
    sending.write.addPiece(header.data(), header.size());
    sending.write.addPiece(sending.tail.data(), sending.tail.size());
    if (!headRequest) {
        const std::string& bytes = answer.file->served().file->bytes();
        sending.write.addPiece(bytes.data(), bytes.size());
    }
    if (!directWritable(close)) {
        return;
    }
    const DirectWrite::Progress progress =
        sending.write.push(boost::beast::get_lowest_layer(stream).socket().native_handle());
    if (progress == DirectWrite::Progress::BLOCKED) {
        sending.prepared = answer.file; // the borrowed file must outlive this call
    }
    afterPush(progress, close, true);
}

template <class Derived, class Stream>
bool SessionCore<Derived, Stream>::directWritable(bool close)
{
    auto& socket = boost::beast::get_lowest_layer(stream).socket();
    if (socket.native_non_blocking()) {
        return true;
    }
    boost::beast::error_code ec;
    socket.native_non_blocking(true, ec);
    if (ec) {
        onWrite(close, ec, 0);
        return false;
    }
    return true;
}

template <class Derived, class Stream>
void SessionCore<Derived, Stream>::afterPush(DirectWrite::Progress progress, bool close, bool inHandler)
{
    FileSending& sending = fileSending;
    if (progress == DirectWrite::Progress::BLOCKED) {
        awaitWritable(close);
        return;
    }
    boost::beast::error_code ec;
    if (progress == DirectWrite::Progress::SHORT_FILE) {
        ec = boost::beast::http::error::short_read; // the file shrank while it was being sent
    } else if (progress == DirectWrite::Progress::FAILED) {
        ec = boost::beast::error_code(sending.write.error(), boost::system::generic_category());
    }
    const std::size_t bytes = sending.write.sent();
    sending.prepared.reset();
    if (!inHandler) {
        onWrite(close, ec, bytes);
        return;
    }
    // Not from here: the handler that answered still holds the request, which
    // the next read would replace.
    boost::asio::post(stream.get_executor(), [self = derived().shared_from_this(), close, ec, bytes] {
        self->onWrite(close, ec, bytes);
    });
}

// Sends what the socket takes now; waits for room again when it is full.
template <class Derived, class Stream>
void SessionCore<Derived, Stream>::continueFile(bool close)
{
    afterPush(fileSending.write.push(boost::beast::get_lowest_layer(stream).socket().native_handle()), close, false);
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
                              self->onWrite(close, ec, self->fileSending.write.sent());
                              return;
                          }
                          self->continueFile(close);
                      });
}

} // namespace Velmora::HTTP
