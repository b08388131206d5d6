#include "lb/Session.hpp"

#include <array>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <spdlog/spdlog.h>

#include "lb/QueuedStream.hpp"
#include "lb/ServerState.hpp"

namespace Velmora::LB {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

constexpr std::uint64_t MAX_RECEIVED_PAYLOAD = 16777216;
constexpr std::uint32_t MAX_REQUEST_HEADER_BYTES = 8192;
constexpr std::uint64_t MAX_REQUEST_BODY_BYTES = 4096;
constexpr std::size_t READ_CHUNK_BYTES = 4096;
constexpr std::string_view LIVE_PATH = "/live";
constexpr std::uint8_t OPCODE_BITS = 0x0F;
constexpr std::uint8_t CLOSE_OPCODE = 0x8;

bool isLivePath(std::string_view target)
{
    return target.substr(0, target.find('?')) == LIVE_PATH;
}

bool isCloseFrame(const Frame& frame)
{
    return !frame->empty() && (frame->front() & OPCODE_BITS) == CLOSE_OPCODE;
}

// One client connection, plain (tcp::socket) or TLS (ssl::stream<tcp::socket>):
// reads the upgrade request, answers anything else with an HTTP error, then
// holds the WebSocket with one read always pending and at most one write in
// flight. Broadcast frames and Beast's own control frames share the queue.
template <class NextLayer>
class Session : public Subscriber, public ControlQueue, public std::enable_shared_from_this<Session<NextLayer>> {
public:
    static constexpr bool IS_TLS = !std::is_same_v<NextLayer, tcp::socket>;

    template <class... Args>
    explicit Session(ServerState& state, Args&&... args)
        : state(state), ws(std::forward<Args>(args)...), handshakeDeadline(ws.get_executor())
    {
    }

    void start()
    {
        ErrorCode ec;
        const tcp::endpoint remote = beast::get_lowest_layer(ws).remote_endpoint(ec);
        if (!ec) {
            peer = remote.address().to_string() + ":" + std::to_string(remote.port());
        }
        // One deadline for TLS and the upgrade request together. It is a timer
        // of its own rather than a timed stream, which would add its cost to
        // every later write.
        handshakeDeadline.expires_after(state.timeouts.handshake);
        handshakeDeadline.async_wait([weak = this->weak_from_this()](ErrorCode ec) {
            const auto self = weak.lock();
            if (!ec && self) {
                self->closeSocket();
            }
        });
        if constexpr (IS_TLS) {
            stream().async_handshake(asio::ssl::stream_base::server, [self = this->shared_from_this()](ErrorCode ec) {
                if (!ec) {
                    self->readRequest();
                }
            });
        } else {
            readRequest();
        }
    }

    void send(const Frame& frame) override
    {
        if (!open) {
            return;
        }
        // A message larger than the cap still goes to a client that is keeping up.
        if (queuedBytes > 0 && queuedBytes + frame->size() > LeaderBoardServer::MAX_QUEUED_BYTES) {
            state.noteSkipped();
            noteFull();
            return;
        }
        push(frame);
    }

    void queueControl(Frame frame) override
    {
        // Nothing follows a close frame: the client is gone from the broadcast.
        if (isCloseFrame(frame)) {
            close();
        }
        push(std::move(frame));
    }

    void whenFlushed(std::function<void()> done) override
    {
        if (queue.empty()) {
            done();
            return;
        }
        flushed = std::move(done);
    }

private:
    // The stream broadcast frames are written to, under Beast's WebSocket.
    NextLayer& stream() { return ws.next_layer().next_layer(); }

    void readRequest()
    {
        parser.emplace();
        parser->header_limit(MAX_REQUEST_HEADER_BYTES);
        parser->body_limit(MAX_REQUEST_BODY_BYTES);
        http::async_read(ws.next_layer(), readBuffer, *parser,
                         [self = this->shared_from_this()](ErrorCode ec, std::size_t) {
                             if (!ec) {
                                 self->onRequest();
                             }
                         });
    }

    void onRequest()
    {
        request = parser->release();
        const beast::string_view target = request.target();
        if (!isLivePath(std::string_view(target.data(), target.size()))) {
            refuse(http::status::not_found, "Not Found\n");
            return;
        }
        if (!websocket::is_upgrade(request)) {
            refuse(http::status::upgrade_required, "This endpoint only speaks WebSocket\n");
            return;
        }
        // From here on the WebSocket's own handshake and idle timeouts apply.
        handshakeDeadline.cancel();
        configureWebSocket();
        ws.async_accept(request, [self = this->shared_from_this()](ErrorCode ec) {
            if (!ec) {
                self->onOpen();
            }
        });
    }

    void configureWebSocket()
    {
        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout = state.timeouts.handshake;
        timeout.idle_timeout = state.timeouts.idle;
        timeout.keep_alive_pings = true;
        ws.set_option(timeout);
        // Every client gets the same uncompressed frame: no per-client deflate work.
        websocket::permessage_deflate deflate;
        deflate.server_enable = false;
        deflate.client_enable = false;
        ws.set_option(deflate);
        ws.read_message_max(MAX_RECEIVED_PAYLOAD);
    }

    void refuse(http::status status, std::string_view text)
    {
        answer.emplace(status, request.version());
        answer->set(http::field::content_type, "text/plain");
        if (status == http::status::upgrade_required) {
            answer->set(http::field::upgrade, "websocket");
        }
        answer->keep_alive(false);
        answer->body() = text;
        answer->prepare_payload();
        http::async_write(ws.next_layer(), *answer, [self = this->shared_from_this()](ErrorCode ec, std::size_t) {
            if (!ec) {
                self->closeAfterAnswer();
            }
        });
    }

    void closeAfterAnswer()
    {
        if constexpr (IS_TLS) {
            stream().async_shutdown([self = this->shared_from_this()](ErrorCode) {});
        } else {
            ErrorCode ignored;
            beast::get_lowest_layer(ws).shutdown(tcp::socket::shutdown_send, ignored);
        }
    }

    void closeSocket()
    {
        ErrorCode ignored;
        beast::get_lowest_layer(ws).close(ignored);
    }

    void onOpen()
    {
        if constexpr (!IS_TLS) {
            // For the direct writes; asynchronous operations do not mind.
            ErrorCode ignored;
            stream().non_blocking(true, ignored);
        }
        open = true;
        ws.next_layer().queueWritesTo(this);
        state.subscribe(this->shared_from_this());
        readNext();
    }

    // Keeps one read pending for the life of the connection: it answers pings,
    // notices the close handshake and enforces the idle timeout. What clients
    // send is read in small pieces and dropped.
    void readNext()
    {
        ws.async_read_some(asio::buffer(readChunk), [self = this->shared_from_this()](ErrorCode ec, std::size_t) {
            if (ec) {
                self->close();
                return;
            }
            self->readNext();
        });
    }

    void push(Frame frame)
    {
        queuedBytes += frame->size();
        queue.push_back(std::move(frame));
        state.noteQueued(queuedBytes);
        if (queue.size() == 1) {
            writeNext();
        }
    }

    // Writes the queue, one write in flight. On plain TCP each frame is first
    // offered to the kernel directly: a client that keeps up takes it whole,
    // with no completion to wait for; the rest of a frame goes asynchronously.
    void writeNext()
    {
        while (!queue.empty()) {
            std::size_t taken = 0;
            if constexpr (!IS_TLS) {
                ErrorCode ec;
                taken = stream().write_some(asio::buffer(*queue.front()), ec);
                if (ec == asio::error::would_block || ec == asio::error::try_again) {
                    taken = 0;
                } else if (ec) {
                    // Not here: the broadcast may be walking the subscribers this would leave.
                    asio::post(ws.get_executor(), [self = this->shared_from_this(), ec] { self->onWritten(ec); });
                    return;
                } else if (taken == queue.front()->size()) {
                    popFront();
                    continue;
                }
            }
            asio::async_write(stream(), asio::buffer(*queue.front()) + taken,
                              [self = this->shared_from_this()](ErrorCode ec, std::size_t) { self->onWritten(ec); });
            return;
        }
        if (flushed) {
            std::exchange(flushed, nullptr)();
        }
    }

    void popFront()
    {
        queuedBytes -= queue.front()->size();
        queue.pop_front();
        fullSince.reset();
    }

    // The queue is at its cap: a client that stays there is not reading, and
    // is disconnected before it holds memory for ever.
    void noteFull()
    {
        const Clock::time_point now = Clock::now();
        if (!fullSince) {
            fullSince = now;
            return;
        }
        if (now - *fullSince < state.timeouts.stalled || evicting) {
            return;
        }
        // Not here: the broadcast is walking the subscribers this would leave.
        evicting = true;
        asio::post(ws.get_executor(), [self = this->shared_from_this()] { self->evict(); });
    }

    void evict()
    {
        if (!open) {
            return;
        }
        state.connectionLog.log(
            STALLED_CLIENT, spdlog::level::warn,
            "Disconnecting Websocket client {}: it reads nothing, its queue has been full ({} bytes) for {:.0f} s",
            peer, queuedBytes, std::chrono::duration<double>(Clock::now() - fullSince.value_or(Clock::now())).count());
        state.noteStalled();
        close();
        // The write in flight then ends with an error and frees what it holds.
        closeSocket();
    }

    void onWritten(ErrorCode ec)
    {
        popFront();
        if (!ec) {
            writeNext();
            return;
        }
        close();
        // Nothing is in flight any more: drop what close() kept for it.
        queue.clear();
        queuedBytes = 0;
        closeSocket();
        if (flushed) {
            std::exchange(flushed, nullptr)();
        }
    }

    void close()
    {
        if (!open) {
            return;
        }
        open = false;
        state.unsubscribe(this->shared_from_this());
        // The frame being written must live until its write completes.
        while (queue.size() > 1) {
            queuedBytes -= queue.back()->size();
            queue.pop_back();
        }
    }

    ServerState& state;
    websocket::stream<QueuedStream<NextLayer>> ws;
    asio::steady_timer handshakeDeadline;
    beast::flat_buffer readBuffer;
    std::optional<http::request_parser<http::string_body>> parser;
    http::request<http::string_body> request;
    std::optional<http::response<http::string_body>> answer;
    std::array<char, READ_CHUNK_BYTES> readChunk{};
    std::deque<Frame> queue;
    std::size_t queuedBytes = 0;
    // Since when messages have been skipped for this client without a write completing.
    std::optional<Clock::time_point> fullSince;
    // Beast's teardown, waiting for the queue to be written.
    std::function<void()> flushed;
    std::string peer = "(address unknown)";
    bool evicting = false;
    bool open = false;
};

} // namespace

void startSession(ServerState& state, tcp::socket socket, asio::ssl::context* tls)
{
    if (tls != nullptr) {
        std::make_shared<Session<asio::ssl::stream<tcp::socket>>>(state, std::move(socket), *tls)->start();
    } else {
        std::make_shared<Session<tcp::socket>>(state, std::move(socket))->start();
    }
}

} // namespace Velmora::LB
