#include "lb/LeaderBoardServer.hpp"

#include <array>
#include <atomic>
#include <deque>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>
#include <spdlog/spdlog.h>

#include "WriterDefaults.hpp"
#include "util/LogRateLimiter.hpp"

namespace Velmora::LB {

std::shared_ptr<AC::GameState> gameState;
std::int32_t globalBroadcastIntervalMS = 0;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;
using Clock = std::chrono::steady_clock;

// One tick's message: built once, shared read-only by every connection it is
// queued to, freed when the last of them has written it.
using Message = std::shared_ptr<const std::vector<std::uint8_t>>;

constexpr std::uint64_t MAX_RECEIVED_PAYLOAD = 16777216;
constexpr std::uint32_t MAX_REQUEST_HEADER_BYTES = 8192;
constexpr std::uint64_t MAX_REQUEST_BODY_BYTES = 4096;
constexpr std::size_t READ_CHUNK_BYTES = 4096;
constexpr std::string_view LIVE_PATH = "/live";
// Accept fails this way only when the process is out of descriptors or memory:
// wait a little instead of spinning on the error.
constexpr auto ACCEPT_RETRY_DELAY = std::chrono::seconds(1);
// The kernel's send buffer of a client connection. Left to grow by itself it
// reaches megabytes for a client that does not read; this holds many ticks of
// the largest message, and a client that stops reading fills its queue (and is
// disconnected) instead of the kernel's memory.
constexpr int SEND_BUFFER_BYTES = 128 * 1024;
// Keys of the rate-limited lines about single connections.
constexpr std::string_view ACCEPT_FAILED = "Websocket server cannot accept a connection";
constexpr std::string_view STALLED_CLIENT = "Disconnecting a Websocket client that does not read";

// The line the writer prints on standard output when the server cannot
// start; the same text is the error that ends the writer's main sequence,
// which stops its other threads in order.
[[noreturn]] void failToStart()
{
    constexpr const char* FAILED = "Failed to start Websocket server. Terminating...";
    std::cout << FAILED << std::endl;
    throw std::runtime_error(FAILED);
}

// OpenSSL reports an unreadable file only as a generic library error.
void requireReadable(const std::string& path, const char* what)
{
    if (!std::ifstream(path).good()) {
        throw std::runtime_error(std::string("the ") + what + " file cannot be read");
    }
}

bool isLivePath(std::string_view target)
{
    return target.substr(0, target.find('?')) == LIVE_PATH;
}

class Subscriber {
public:
    virtual ~Subscriber() = default;
    virtual void send(const Message& message) = 0;
};

class Server {
public:
    Server(std::int32_t broadcastIntervalMS, LeaderBoardServer::MessageSource messageSource)
        : interval(broadcastIntervalMS), messageSource(std::move(messageSource))
    {
    }

    void loadTls(const std::string& certFile, const std::string& keyFile, const std::string& passphrase);
    void listen(std::int32_t port);

    void subscribe(const std::shared_ptr<Subscriber>& subscriber) { subscribers.insert(subscriber); }
    void unsubscribe(const std::shared_ptr<Subscriber>& subscriber) { subscribers.erase(subscriber); }
    void noteSkipped() { skippedMessages.fetch_add(1, std::memory_order_relaxed); }
    void noteStalled() { stalledClients.fetch_add(1, std::memory_order_relaxed); }
    void noteQueued(std::size_t bytes)
    {
        if (bytes > largestQueuedBytes.load(std::memory_order_relaxed)) {
            largestQueuedBytes.store(bytes, std::memory_order_relaxed);
        }
    }

    std::chrono::milliseconds interval;
    LeaderBoardServer::MessageSource messageSource;
    std::string listenAddress;
    LeaderBoardServer::Timeouts timeouts;
    std::uint16_t boundPort = 0;
    std::atomic<std::uint64_t> skippedMessages{0};
    std::atomic<std::size_t> largestQueuedBytes{0};
    std::atomic<std::uint64_t> stalledClients{0};
    // Lines about single connections (loop thread).
    Util::LogRateLimiter connectionLog;

    // Declared before the loop so that connections still alive when the loop
    // is destroyed never outlive their TLS context.
    std::optional<asio::ssl::context> tls;
    asio::io_context ioContext{1};

private:
    ErrorCode openAcceptor(std::uint16_t port);
    ErrorCode bindAndListen(const tcp::endpoint& endpoint);
    void accept();
    void onAccept(ErrorCode ec, tcp::socket socket);
    void armBroadcastTimer(Clock::time_point at);
    void broadcast();

    tcp::acceptor acceptor{ioContext};
    asio::steady_timer broadcastTimer{ioContext};
    asio::steady_timer acceptRetryTimer{ioContext};
    // The subscribers of the leaderboard: connections whose WebSocket
    // handshake is done and that are still open.
    std::unordered_set<std::shared_ptr<Subscriber>> subscribers;
};

// One client connection, plain (tcp::socket) or TLS (ssl::stream<tcp::socket>):
// reads the upgrade request, answers
// anything else with an HTTP error, then holds the WebSocket with one read
// always pending and at most one write in flight.
template <class NextLayer>
class Session : public Subscriber, public std::enable_shared_from_this<Session<NextLayer>> {
public:
    static constexpr bool IS_TLS = !std::is_same_v<NextLayer, tcp::socket>;

    template <class... Args>
    explicit Session(Server& server, Args&&... args)
        : server(server), ws(std::forward<Args>(args)...), handshakeDeadline(ws.get_executor())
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
        handshakeDeadline.expires_after(server.timeouts.handshake);
        handshakeDeadline.async_wait([weak = this->weak_from_this()](ErrorCode ec) {
            const auto self = weak.lock();
            if (!ec && self) {
                self->closeSocket();
            }
        });
        if constexpr (IS_TLS) {
            ws.next_layer().async_handshake(asio::ssl::stream_base::server,
                                            [self = this->shared_from_this()](ErrorCode ec) {
                                                if (!ec) {
                                                    self->readRequest();
                                                }
                                            });
        } else {
            readRequest();
        }
    }

    void send(const Message& message) override
    {
        if (!open) {
            return;
        }
        // A message larger than the cap still goes to a client that is keeping up.
        if (queuedBytes > 0 && queuedBytes + message->size() > LeaderBoardServer::MAX_QUEUED_BYTES) {
            server.noteSkipped();
            noteFull();
            return;
        }
        queue.push_back(message);
        queuedBytes += message->size();
        server.noteQueued(queuedBytes);
        if (queue.size() == 1) {
            writeNext();
        }
    }

private:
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
        timeout.handshake_timeout = server.timeouts.handshake;
        timeout.idle_timeout = server.timeouts.idle;
        timeout.keep_alive_pings = true;
        ws.set_option(timeout);
        // Every client gets the same uncompressed frame: no per-client deflate work.
        websocket::permessage_deflate deflate;
        deflate.server_enable = false;
        deflate.client_enable = false;
        ws.set_option(deflate);
        ws.read_message_max(MAX_RECEIVED_PAYLOAD);
        ws.auto_fragment(false);
        ws.binary(true);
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
            ws.next_layer().async_shutdown([self = this->shared_from_this()](ErrorCode) {});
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
        open = true;
        server.subscribe(this->shared_from_this());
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

    void writeNext()
    {
        ws.async_write(asio::buffer(*queue.front()),
                       [self = this->shared_from_this()](ErrorCode ec, std::size_t) { self->onWritten(ec); });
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
        if (now - *fullSince < server.timeouts.stalled || evicting) {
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
        server.connectionLog.log(
            STALLED_CLIENT, spdlog::level::warn,
            "Disconnecting Websocket client {}: it reads nothing, its queue has been full ({} bytes) for {:.0f} s",
            peer, queuedBytes, std::chrono::duration<double>(Clock::now() - fullSince.value_or(Clock::now())).count());
        server.noteStalled();
        close();
        // The write in flight then ends with an error and frees what it holds.
        closeSocket();
    }

    void onWritten(ErrorCode ec)
    {
        queuedBytes -= queue.front()->size();
        queue.pop_front();
        fullSince.reset();
        if (ec) {
            close();
            // Nothing is in flight any more: drop what close() kept for it.
            queue.clear();
            queuedBytes = 0;
            closeSocket();
            return;
        }
        if (!queue.empty()) {
            writeNext();
        }
    }

    void close()
    {
        if (!open) {
            return;
        }
        open = false;
        server.unsubscribe(this->shared_from_this());
        // The message being written must live until its write completes.
        while (queue.size() > 1) {
            queuedBytes -= queue.back()->size();
            queue.pop_back();
        }
    }

    Server& server;
    websocket::stream<NextLayer> ws;
    asio::steady_timer handshakeDeadline;
    beast::flat_buffer readBuffer;
    std::optional<http::request_parser<http::string_body>> parser;
    http::request<http::string_body> request;
    std::optional<http::response<http::string_body>> answer;
    std::array<char, READ_CHUNK_BYTES> readChunk{};
    std::deque<Message> queue;
    std::size_t queuedBytes = 0;
    // Since when messages have been skipped for this client without a write completing.
    std::optional<Clock::time_point> fullSince;
    std::string peer = "(address unknown)";
    bool evicting = false;
    bool open = false;
};

using PlainSession = Session<tcp::socket>;
using TlsSession = Session<asio::ssl::stream<tcp::socket>>;

void Server::loadTls(const std::string& certFile, const std::string& keyFile, const std::string& passphrase)
{
    try {
        asio::ssl::context context(asio::ssl::context::tls_server);
        context.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                            asio::ssl::context::no_sslv3);
        // Always set, so an encrypted key never makes OpenSSL prompt on the terminal.
        context.set_password_callback(
            [passphrase](std::size_t, asio::ssl::context::password_purpose) { return passphrase; });
        requireReadable(certFile, "certificate");
        requireReadable(keyFile, "private key");
        context.use_certificate_chain_file(certFile);
        context.use_private_key_file(keyFile, asio::ssl::context::pem);
        if (SSL_CTX_check_private_key(context.native_handle()) != 1) {
            throw std::runtime_error("the private key does not match the certificate");
        }
        tls.emplace(std::move(context));
    } catch (const std::exception& e) {
        spdlog::error("Cannot load the Websocket server's TLS certificate \"{}\" and private key \"{}\": {}", certFile,
                      keyFile, e.what());
        failToStart();
    }
}

void Server::listen(std::int32_t port)
{
    if (port < 0 || port > 65535) {
        spdlog::error("Cannot listen on port {}: not a TCP port number", port);
        failToStart();
    }
    const ErrorCode ec = openAcceptor(static_cast<std::uint16_t>(port));
    if (ec) {
        spdlog::error("Cannot listen on port {}: {}", port, ec.message());
        failToStart();
    }
    boundPort = acceptor.local_endpoint().port();
    std::cout << "Websocket server started successfully..." << std::endl;

    armBroadcastTimer(Clock::now() + interval);
    accept();
}

ErrorCode Server::openAcceptor(std::uint16_t port)
{
    if (!listenAddress.empty()) {
        ErrorCode ec;
        const asio::ip::address address = asio::ip::make_address(listenAddress, ec);
        return ec ? ec : bindAndListen(tcp::endpoint(address, port));
    }
    // All interfaces: IPv6 and IPv4 on one socket, IPv4 alone on hosts without IPv6.
    ErrorCode ec = bindAndListen(tcp::endpoint(tcp::v6(), port));
    if (ec == asio::error::address_family_not_supported) {
        ec = bindAndListen(tcp::endpoint(tcp::v4(), port));
    }
    return ec;
}

ErrorCode Server::bindAndListen(const tcp::endpoint& endpoint)
{
    ErrorCode ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    }
    if (!ec && endpoint.address().is_v6() && endpoint.address().is_unspecified()) {
        acceptor.set_option(asio::ip::v6_only(false), ec);
    }
    if (!ec) {
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec && acceptor.is_open()) {
        ErrorCode ignored;
        acceptor.close(ignored);
    }
    return ec;
}

void Server::accept()
{
    acceptor.async_accept([this](ErrorCode ec, tcp::socket socket) { onAccept(ec, std::move(socket)); });
}

void Server::onAccept(ErrorCode ec, tcp::socket socket)
{
    if (ec == asio::error::operation_aborted) {
        return;
    }
    if (ec) {
        connectionLog.log(ACCEPT_FAILED, spdlog::level::warn, "Websocket server cannot accept a connection: {}",
                          ec.message());
        acceptRetryTimer.expires_after(ACCEPT_RETRY_DELAY);
        acceptRetryTimer.async_wait([this](ErrorCode waitError) {
            if (!waitError) {
                accept();
            }
        });
        return;
    }
    ErrorCode ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    socket.set_option(asio::socket_base::send_buffer_size(SEND_BUFFER_BYTES), ignored);
    if (tls) {
        std::make_shared<TlsSession>(*this, std::move(socket), *tls)->start();
    } else {
        std::make_shared<PlainSession>(*this, std::move(socket))->start();
    }
    accept();
}

void Server::armBroadcastTimer(Clock::time_point at)
{
    broadcastTimer.expires_at(at);
    broadcastTimer.async_wait([this](ErrorCode ec) {
        if (!ec) {
            broadcast();
        }
    });
}

void Server::broadcast()
{
    // The message is built on every tick, subscribers or not: building it also
    // sorts the table and consumes the pending feed entries.
    const auto count = static_cast<std::int32_t>(subscribers.size());
    const std::span<const std::uint8_t> view = messageSource(count);
    const Message message = std::make_shared<const std::vector<std::uint8_t>>(view.begin(), view.end());
    for (const auto& subscriber : subscribers) {
        subscriber->send(message);
    }
    connectionLog.flush();

    // Ticks missed while the loop was busy are dropped, not caught up in a burst.
    Clock::time_point next = broadcastTimer.expiry() + interval;
    const Clock::time_point now = Clock::now();
    if (next <= now) {
        next = now + interval;
    }
    armBroadcastTimer(next);
}

} // namespace

struct LeaderBoardServer::Impl {
    Impl(std::int32_t broadcastIntervalMS, MessageSource messageSource)
        : server(broadcastIntervalMS, std::move(messageSource))
    {
    }
    Server server;
};

namespace {

// An interval of 0 or less would make the timer fire without pause, spinning the
// main thread and keeping the leaderboard lock from the race-server threads.
std::int32_t usableInterval(std::int32_t broadcastIntervalMS)
{
    constexpr std::int32_t DEFAULT_INTERVAL_MS = AC::WriterSettings::DEFAULT_BROADCAST_INTERVAL_MS;
    if (broadcastIntervalMS > 0) {
        return broadcastIntervalMS;
    }
    spdlog::warn("Leaderboard broadcast interval of {} ms is not positive, using {} ms", broadcastIntervalMS,
                 DEFAULT_INTERVAL_MS);
    return DEFAULT_INTERVAL_MS;
}

} // namespace

LeaderBoardServer::LeaderBoardServer(std::shared_ptr<AC::GameState> gameState, std::int32_t port,
                                     std::int32_t broadcastIntervalMS, bool ssl, std::string certFile,
                                     std::string keyFile, std::string passphrase, MessageSource messageSource)
    : port(port),
      broadcastIntervalMS(usableInterval(broadcastIntervalMS)),
      ssl(ssl),
      certFile(std::move(certFile)),
      keyFile(std::move(keyFile)),
      passphrase(std::move(passphrase)),
      impl(std::make_unique<Impl>(this->broadcastIntervalMS, std::move(messageSource)))
{
    LB::gameState = std::move(gameState);
    globalBroadcastIntervalMS = this->broadcastIntervalMS;
}

LeaderBoardServer::~LeaderBoardServer() = default;

template <bool SSL>
void LeaderBoardServer::startListening()
{
    if constexpr (SSL) {
        impl->server.loadTls(certFile, keyFile, passphrase);
    }
    impl->server.listen(port);
}

template <bool SSL>
void LeaderBoardServer::startInternal()
{
    startListening<SSL>();
    run();
}

template void LeaderBoardServer::startListening<false>();
template void LeaderBoardServer::startListening<true>();
template void LeaderBoardServer::startInternal<false>();
template void LeaderBoardServer::startInternal<true>();

void LeaderBoardServer::run()
{
    impl->server.ioContext.run();
}

void LeaderBoardServer::stop()
{
    impl->server.ioContext.stop();
}

void LeaderBoardServer::setListenAddress(std::string address)
{
    impl->server.listenAddress = std::move(address);
}

void LeaderBoardServer::setTimeouts(Timeouts timeouts)
{
    impl->server.timeouts = timeouts;
}

std::uint16_t LeaderBoardServer::boundPort() const
{
    return impl->server.boundPort;
}

LeaderBoardServer::Statistics LeaderBoardServer::statistics() const
{
    return {impl->server.skippedMessages.load(std::memory_order_relaxed),
            impl->server.largestQueuedBytes.load(std::memory_order_relaxed),
            impl->server.stalledClients.load(std::memory_order_relaxed)};
}

} // namespace Velmora::LB
