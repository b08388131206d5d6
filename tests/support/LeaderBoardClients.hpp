/*
 * Test clients for the leaderboard server over loopback. Each client owns an io_context and runs
 * every asynchronous step through runOperation. That function pumps the context until the
 * completion handler fires or a deadline passes, and on a timeout closes the socket so the pending
 * handler drains with an error. Client wraps a Beast WebSocket stream: its constructor connects,
 * does the TLS handshake when the layer is an SSL stream, then does the WebSocket handshake.
 * RawClient keeps unconsumed bytes in `received`; readHead and readFrame take from its front and
 * pull more as needed, so the response head must be read before any frame.
 */
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <gtest/gtest.h>

#include "support/LeaderBoardServerHarness.hpp"

// Clients of the leaderboard server for tests: a Beast WebSocket client (plain
// or TLS) and a raw client that speaks the protocol by hand. Every operation
// gives up after a limit instead of hanging the test.
namespace Velmora::TestSupport::LeaderBoardLink {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

// Runs one asynchronous operation on `ioc` to its end; past the limit `cancel`
// closes the socket so that the operation ends, and the result is timed_out.
template <class Start>
ErrorCode runOperation(asio::io_context& ioc, const std::function<void()>& cancel, Start start,
                       std::chrono::milliseconds limit = OPERATION_LIMIT)
{
    // Stays empty until the completion handler runs; any extra handler arguments, such as byte
    // counts, are ignored.
    std::optional<ErrorCode> result;
    start([&result](ErrorCode ec, auto&&...) { result = ec; });
    // An io_context that has run out of work stays stopped until it is restarted, which would
    // happen after any earlier operation.
    ioc.restart();
    const auto deadline = Clock::now() + limit;
    // run_one_until returns 0 once the deadline passes with nothing run, which ends the loop.
    while (!result && ioc.run_one_until(deadline) > 0) {
    }
    if (result) {
        return *result;
    }
    // Closing the socket makes the pending operation complete with an error. Running until result
    // is set ensures that the handler, which writes to this stack frame, has finished before the
    // function returns.
    cancel();
    ioc.restart();
    while (!result && ioc.run_one() > 0) {
    }
    return asio::error::timed_out;
}

// 127.0.0.1:`port`.
inline tcp::endpoint loopback(std::uint16_t port)
{
    return {asio::ip::make_address("127.0.0.1"), port};
}

// A Beast WebSocket client over plain TCP or TLS.
template <class NextLayer>
class Client {
public:
    // Args are passed by lvalue reference to the stream's constructor, such as an SSL context for
    // TlsClient. The connect below is synchronous and is not bounded by OPERATION_LIMIT.
    template <class... Args>
    explicit Client(std::uint16_t port, Args&... args) : ws(ioc, args...)
    {
        beast::get_lowest_layer(ws).connect(loopback(port));
        // if constexpr compiles the TLS handshake only for the SSL layer, because a plain socket
        // has no async_handshake.
        if constexpr (!std::is_same_v<NextLayer, tcp::socket>) {
            expectOk(run([&](auto handler) { ws.next_layer().async_handshake(asio::ssl::stream_base::client, handler); }),
                     "TLS handshake");
        }
        expectOk(run([&](auto handler) { ws.async_handshake("127.0.0.1", "/live", handler); }), "handshake");
    }

    // The next message; it must be binary.
    Bytes read()
    {
        beast::flat_buffer buffer;
        const ErrorCode ec = run([&](auto handler) { ws.async_read(buffer, handler); });
        // This throws instead of asserting because read must return a value on every path.
        if (ec) {
            throw std::runtime_error("read failed: " + ec.message());
        }
        EXPECT_TRUE(ws.got_binary());
        // A flat_buffer holds the whole message contiguously, so a single copy yields it.
        const auto data = buffer.cdata();
        const auto* begin = static_cast<const std::uint8_t*>(data.data());
        return Bytes(begin, begin + data.size());
    }

    // Discards messages until one carries the given subscriber count. It has no limit of its own:
    // it ends only when a matching message arrives or a read throws.
    Bytes readUntilCount(std::int32_t count)
    {
        for (;;) {
            Bytes message = read();
            if (countOf(message) == count) {
                return message;
            }
        }
    }

    void write(const std::string& text, bool binary)
    {
        // The binary flag sets the opcode for this and all later writes.
        ws.binary(binary);
        expectOk(run([&](auto handler) { ws.async_write(asio::buffer(text), handler); }), "write");
    }

    void ping()
    {
        expectOk(run([&](auto handler) { ws.async_ping("are you there", handler); }), "ping");
    }

    void close()
    {
        expectOk(run([&](auto handler) { ws.async_close(websocket::close_code::normal, handler); }), "close");
    }

private:
    // Declared before ws so that it exists when ws(ioc, ...) is constructed.
    asio::io_context ioc;

public:
    websocket::stream<NextLayer> ws;

private:
    template <class Start>
    ErrorCode run(Start start)
    {
        // Closing the lowest-layer TCP socket also ends any pending TLS or WebSocket operation.
        return runOperation(ioc, [this] { beast::get_lowest_layer(ws).close(); }, start);
    }

    // ASSERT_FALSE returns only from expectOk, so the caller carries on after marking the test
    // failed.
    static void expectOk(ErrorCode ec, const char* what) { ASSERT_FALSE(ec) << what << ": " << ec.message(); }
};

using PlainClient = Client<tcp::socket>;
using TlsClient = Client<asio::ssl::stream<tcp::socket>>;

// first holds the frame's FIN and opcode bits exactly as received; payload is the unmasked body.
struct Frame {
    std::uint8_t first = 0;
    Bytes payload;
};

// Speaks the protocol by hand, to see the exact bytes the server sends.
class RawClient {
public:
    // The receive buffer size is set on the opened socket before connecting.
    explicit RawClient(std::uint16_t port, std::optional<int> receiveBufferBytes = {}) : socket(ioc)
    {
        socket.open(tcp::v4());
        if (receiveBufferBytes) {
            socket.set_option(asio::socket_base::receive_buffer_size(*receiveBufferBytes));
        }
        socket.connect(loopback(port));
    }

    // Only the blank line that ends the head is appended, so each entry in extraHeaders must end
    // with its own CRLF.
    static std::string upgradeRequest(const std::string& target, const std::string& extraHeaders = "")
    {
        return "GET " + target +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
               extraHeaders + "\r\n";
    }

    void send(const std::string& bytes) { asio::write(socket, asio::buffer(bytes)); }

    // A ping frame as a client sends it: masked, a short payload.
    void ping()
    {
        const std::string payload = "alive";
        const std::array<char, 4> mask{'\x12', '\x34', '\x56', '\x78'};
        // 0x89 is FIN plus the ping opcode. The second byte is the mask bit OR'd with a 7-bit
        // length, so this form only holds payloads under 126 bytes.
        std::string frame{'\x89', static_cast<char>(0x80 | payload.size())};
        frame.append(mask.begin(), mask.end());
        for (std::size_t i = 0; i < payload.size(); ++i) {
            frame += static_cast<char>(payload[i] ^ mask[i % 4]);
        }
        send(frame);
    }

    // The response's status line and headers.
    std::string readHead()
    {
        // Any bytes past the blank line stay in received for readFrame.
        std::size_t end = 0;
        while ((end = received.find("\r\n\r\n")) == std::string::npos) {
            if (!receiveMore()) {
                throw std::runtime_error("connection ended inside the response head: " + received);
            }
        }
        std::string head = received.substr(0, end + 4);
        received.erase(0, end + 4);
        return head;
    }

    Frame readFrame()
    {
        ensure(2);
        Frame frame;
        frame.first = byteAt(0);
        EXPECT_EQ(byteAt(1) & 0x80, 0) << "server frames are never masked";
        std::uint64_t length = byteAt(1) & 0x7f;
        std::size_t headerSize = 2;
        // A length of 126 means a 16-bit big-endian length follows, and 127 a 64-bit one. For
        // example, bytes 0x7E, 0x01, 0x2C give length 300 and a 4-byte header.
        if (length >= 126) {
            const std::size_t lengthBytes = length == 126 ? 2 : 8;
            ensure(2 + lengthBytes);
            length = 0;
            for (std::size_t i = 0; i < lengthBytes; ++i) {
                length = (length << 8) | byteAt(2 + i);
            }
            headerSize += lengthBytes;
        }
        // Waits for the whole payload, then erases the header and payload from the front of
        // received.
        ensure(headerSize + length);
        frame.payload.assign(received.begin() + static_cast<std::ptrdiff_t>(headerSize),
                             received.begin() + static_cast<std::ptrdiff_t>(headerSize + length));
        received.erase(0, headerSize + length);
        return frame;
    }

    // True when the server ends the connection within the limit.
    bool closedByServer(std::chrono::milliseconds limit = OPERATION_LIMIT)
    {
        // Reads and buffers until an error occurs. End of stream or a reset counts as closed by
        // the server; a timeout returns false.
        for (;;) {
            const ErrorCode ec = receive(limit);
            if (ec) {
                return ec != asio::error::timed_out;
            }
        }
    }

private:
    // at() throws out_of_range instead of reading past the buffered bytes.
    std::uint8_t byteAt(std::size_t at) const { return static_cast<std::uint8_t>(received.at(at)); }

    void ensure(std::size_t size)
    {
        while (received.size() < size) {
            if (!receiveMore()) {
                throw std::runtime_error("connection ended inside a frame");
            }
        }
    }

    // True only when the read ended without error; bytes are appended in either case.
    bool receiveMore() { return !receive(OPERATION_LIMIT); }

    ErrorCode receive(std::chrono::milliseconds limit)
    {
        std::array<char, 65536> chunk{};
        std::size_t got = 0;
        const ErrorCode ec = runOperation(
            ioc, [this] { socket.close(); },
            [&](auto handler) {
                // The inner handler records the byte count before passing just the error on. got
                // and chunk stay valid because runOperation does not return until this handler has
                // run.
                socket.async_read_some(asio::buffer(chunk), [&got, handler](ErrorCode e, std::size_t n) mutable {
                    got = n;
                    handler(e);
                });
            },
            limit);
        received.append(chunk.data(), got);
        return ec;
    }

    // Declared before socket so that the io_context exists when socket(ioc) is constructed.
    asio::io_context ioc;
    tcp::socket socket;
    std::string received;
};

} // namespace Velmora::TestSupport::LeaderBoardLink
