#include "lb/LeaderBoardServer.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"
#include "support/TestCertificate.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;
using Clock = std::chrono::steady_clock;
using Velmora::LB::LeaderBoardServer;
using namespace std::chrono_literals;

using Bytes = std::vector<std::uint8_t>;

constexpr auto OPERATION_LIMIT = 10s;
constexpr const char* STARTED_LINE = "Websocket server started successfully...";
constexpr const char* FAILED_LINE = "Failed to start Websocket server. Terminating...";

// --- The message builder's stand-in -------------------------------------------

// A message: subscriber count and tick number (both little-endian 32-bit),
// then filler that depends on the tick, so every tick's bytes differ.
Bytes makeMessage(std::int32_t count, std::uint32_t tick, std::size_t size)
{
    Bytes bytes(std::max<std::size_t>(size, 8));
    const auto ucount = static_cast<std::uint32_t>(count);
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(ucount >> (8 * i));
        bytes[4 + i] = static_cast<std::uint8_t>(tick >> (8 * i));
    }
    for (std::size_t i = 8; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(tick * 31 + i);
    }
    return bytes;
}

std::uint32_t readU32(const Bytes& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(bytes.at(at + i)) << (8 * i);
    }
    return value;
}

std::int32_t countOf(const Bytes& message)
{
    return static_cast<std::int32_t>(readU32(message, 0));
}

std::uint32_t tickOf(const Bytes& message)
{
    return readU32(message, 4);
}

// Like the real builder, it returns a view of one buffer that the next call
// overwrites; it records when it was called and with which count.
class FakeBuilder {
public:
    struct Call {
        Clock::time_point at;
        std::int32_t count;
    };

    explicit FakeBuilder(std::size_t messageSize = 300) : messageSize(messageSize) {}

    LeaderBoardServer::MessageSource source()
    {
        return [this](std::int32_t count, std::int32_t) { return build(count); };
    }

    std::vector<Call> calls() const
    {
        std::lock_guard lock(mutex);
        return recorded;
    }

private:
    std::span<const std::uint8_t> build(std::int32_t count)
    {
        std::lock_guard lock(mutex);
        recorded.push_back({Clock::now(), count});
        buffer = makeMessage(count, static_cast<std::uint32_t>(recorded.size()), messageSize);
        return buffer;
    }

    std::size_t messageSize;
    mutable std::mutex mutex;
    std::vector<Call> recorded;
    Bytes buffer;
};

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = OPERATION_LIMIT)
{
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// --- The server under test, its loop on a thread of its own --------------------

using Velmora::TestSupport::TlsFiles;

std::optional<Velmora::LB::TlsSettings> settingsOf(const std::optional<TlsFiles>& files)
{
    if (!files) {
        return std::nullopt;
    }
    return Velmora::LB::TlsSettings{files->cert, files->key, files->passphrase};
}

class RunningServer {
public:
    RunningServer(FakeBuilder& builder, std::int32_t intervalMS, std::optional<TlsFiles> tls = {},
                  LeaderBoardServer::Timeouts timeouts = {})
        : server(0, intervalMS, settingsOf(tls), builder.source())
    {
        server.setListenAddress("127.0.0.1");
        server.setTimeouts(timeouts);
        armedBefore = Clock::now();
        server.startListening();
        loop = std::thread([this] { server.run(); });
    }

    ~RunningServer()
    {
        server.stop();
        loop.join();
    }

    std::uint16_t port() const { return server.boundPort(); }

    LeaderBoardServer server;
    Clock::time_point armedBefore;

private:
    std::thread loop;
};

// --- Clients ---------------------------------------------------------------

// Runs one asynchronous operation on `ioc` to its end; past the limit `cancel`
// closes the socket so that the operation ends, and the result is timed_out.
template <class Start>
ErrorCode runOperation(asio::io_context& ioc, const std::function<void()>& cancel, Start start,
                       std::chrono::milliseconds limit = OPERATION_LIMIT)
{
    std::optional<ErrorCode> result;
    start([&result](ErrorCode ec, auto&&...) { result = ec; });
    ioc.restart();
    const auto deadline = Clock::now() + limit;
    while (!result && ioc.run_one_until(deadline) > 0) {
    }
    if (result) {
        return *result;
    }
    cancel();
    ioc.restart();
    while (!result && ioc.run_one() > 0) {
    }
    return asio::error::timed_out;
}

tcp::endpoint loopback(std::uint16_t port)
{
    return {asio::ip::make_address("127.0.0.1"), port};
}

// A Beast WebSocket client over plain TCP or TLS.
template <class NextLayer>
class Client {
public:
    template <class... Args>
    explicit Client(std::uint16_t port, Args&... args) : ws(ioc, args...)
    {
        beast::get_lowest_layer(ws).connect(loopback(port));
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
        if (ec) {
            throw std::runtime_error("read failed: " + ec.message());
        }
        EXPECT_TRUE(ws.got_binary());
        const auto data = buffer.cdata();
        const auto* begin = static_cast<const std::uint8_t*>(data.data());
        return Bytes(begin, begin + data.size());
    }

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
    asio::io_context ioc;

public:
    websocket::stream<NextLayer> ws;

private:
    template <class Start>
    ErrorCode run(Start start)
    {
        return runOperation(ioc, [this] { beast::get_lowest_layer(ws).close(); }, start);
    }

    static void expectOk(ErrorCode ec, const char* what) { ASSERT_FALSE(ec) << what << ": " << ec.message(); }
};

using PlainClient = Client<tcp::socket>;
using TlsClient = Client<asio::ssl::stream<tcp::socket>>;

struct Frame {
    std::uint8_t first = 0;
    Bytes payload;
};

// Speaks the protocol by hand, to see the exact bytes the server sends.
class RawClient {
public:
    explicit RawClient(std::uint16_t port, std::optional<int> receiveBufferBytes = {}) : socket(ioc)
    {
        socket.open(tcp::v4());
        if (receiveBufferBytes) {
            socket.set_option(asio::socket_base::receive_buffer_size(*receiveBufferBytes));
        }
        socket.connect(loopback(port));
    }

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
        if (length >= 126) {
            const std::size_t lengthBytes = length == 126 ? 2 : 8;
            ensure(2 + lengthBytes);
            length = 0;
            for (std::size_t i = 0; i < lengthBytes; ++i) {
                length = (length << 8) | byteAt(2 + i);
            }
            headerSize += lengthBytes;
        }
        ensure(headerSize + length);
        frame.payload.assign(received.begin() + static_cast<std::ptrdiff_t>(headerSize),
                             received.begin() + static_cast<std::ptrdiff_t>(headerSize + length));
        received.erase(0, headerSize + length);
        return frame;
    }

    // True when the server ends the connection within the limit.
    bool closedByServer(std::chrono::milliseconds limit = OPERATION_LIMIT)
    {
        for (;;) {
            const ErrorCode ec = receive(limit);
            if (ec) {
                return ec != asio::error::timed_out;
            }
        }
    }

private:
    std::uint8_t byteAt(std::size_t at) const { return static_cast<std::uint8_t>(received.at(at)); }

    void ensure(std::size_t size)
    {
        while (received.size() < size) {
            if (!receiveMore()) {
                throw std::runtime_error("connection ended inside a frame");
            }
        }
    }

    bool receiveMore() { return !receive(OPERATION_LIMIT); }

    ErrorCode receive(std::chrono::milliseconds limit)
    {
        std::array<char, 65536> chunk{};
        std::size_t got = 0;
        const ErrorCode ec = runOperation(
            ioc, [this] { socket.close(); },
            [&](auto handler) {
                socket.async_read_some(asio::buffer(chunk), [&got, handler](ErrorCode e, std::size_t n) mutable {
                    got = n;
                    handler(e);
                });
            },
            limit);
        received.append(chunk.data(), got);
        return ec;
    }

    asio::io_context ioc;
    tcp::socket socket;
    std::string received;
};

std::string lowercase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// --- Start failures: an error carrying the line printed on standard output ----

struct StartOutcome {
    std::string error;   // what the start threw; empty when it started
    std::string printed; // standard output
    std::string logged;  // every log line
};

StartOutcome startListening(LeaderBoardServer& server)
{
    const Velmora::TestSupport::LogCapture log;
    StartOutcome outcome;
    testing::internal::CaptureStdout();
    try {
        server.startListening();
    } catch (const std::runtime_error& e) {
        outcome.error = e.what();
    }
    outcome.printed = testing::internal::GetCapturedStdout();
    outcome.logged = log.dump();
    return outcome;
}

// Starts a plain server on `port` of the loopback address.
StartOutcome listenOn(FakeBuilder& builder, std::int32_t port)
{
    LeaderBoardServer server(port, 100, std::nullopt, builder.source());
    server.setListenAddress("127.0.0.1");
    return startListening(server);
}

// --- Tests -------------------------------------------------------------------

TEST(LeaderBoardServerTest, NonPositiveIntervalIsReplacedByTheDefault)
{
    FakeBuilder builder;
    EXPECT_EQ(LeaderBoardServer(0, 500, std::nullopt, builder.source()).broadcastInterval(), 500);
    // A non-positive interval would spin the timer: the default is used instead.
    for (const std::int32_t bad : {0, -5}) {
        EXPECT_EQ(LeaderBoardServer(0, bad, std::nullopt, builder.source()).broadcastInterval(), 2000);
    }
}

TEST(LeaderBoardServerTest, MessageSourceGetsTheSubscriberCountAndTheIntervalInUse)
{
    std::mutex mutex;
    std::vector<std::pair<std::int32_t, std::int32_t>> calls;
    Bytes buffer(8);
    LeaderBoardServer server(0, -1, std::nullopt, [&](std::int32_t count, std::int32_t interval) {
        std::lock_guard lock(mutex);
        calls.emplace_back(count, interval);
        return std::span<const std::uint8_t>(buffer);
    });
    server.setListenAddress("127.0.0.1");
    testing::internal::CaptureStdout();
    server.startListening();
    testing::internal::GetCapturedStdout();
    std::thread loop([&server] { server.run(); });
    const bool ticked = waitUntil([&] {
        std::lock_guard lock(mutex);
        return !calls.empty();
    });
    server.stop();
    loop.join();
    ASSERT_TRUE(ticked);
    EXPECT_EQ(calls.front(), std::make_pair(0, 2000));
}

TEST(LeaderBoardServerTest, TimerFiresAfterEachIntervalAndBuildsWithoutSubscribers)
{
    constexpr auto INTERVAL = 150ms;
    FakeBuilder builder;
    RunningServer running(builder, static_cast<std::int32_t>(INTERVAL.count()));
    ASSERT_TRUE(waitUntil([&] { return builder.calls().size() >= 3; }));

    const auto calls = builder.calls();
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_GE(calls[i].at - running.armedBefore, INTERVAL * static_cast<int>(i + 1)) << "tick " << i + 1;
        EXPECT_EQ(calls[i].count, 0);
    }
}

TEST(LeaderBoardServerTest, TwoClientsReceiveIdenticalMessagesCountingBoth)
{
    FakeBuilder builder;
    RunningServer running(builder, 50);
    PlainClient first(running.port());
    PlainClient second(running.port());

    // The first tick after both handshakes reaches both, counting both.
    const Bytes fromFirst = first.readUntilCount(2);
    const Bytes fromSecond = second.readUntilCount(2);
    EXPECT_EQ(tickOf(fromFirst), tickOf(fromSecond));
    EXPECT_EQ(fromFirst, fromSecond);
    EXPECT_EQ(fromFirst, makeMessage(2, tickOf(fromFirst), 300));

    const Bytes nextFirst = first.read();
    const Bytes nextSecond = second.read();
    EXPECT_EQ(tickOf(nextFirst), tickOf(fromFirst) + 1);
    EXPECT_EQ(nextFirst, nextSecond);
}

TEST(LeaderBoardServerTest, FrameIsBinaryUnfragmentedAndUncompressedWhenTheClientOffersDeflate)
{
    FakeBuilder builder;
    RunningServer running(builder, 50);
    RawClient client(running.port());
    client.send(RawClient::upgradeRequest(
        "/live", "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n"));

    const std::string head = client.readHead();
    EXPECT_THAT(head, testing::StartsWith("HTTP/1.1 101"));
    EXPECT_THAT(lowercase(head), testing::Not(testing::HasSubstr("sec-websocket-extensions"))) << head;

    const Frame frame = client.readFrame();
    EXPECT_EQ(frame.first, 0x82) << "FIN, no RSV1 (compression), binary opcode";
    ASSERT_EQ(frame.payload.size(), 300U);
    EXPECT_EQ(frame.payload, makeMessage(1, tickOf(frame.payload), 300));
}

TEST(LeaderBoardServerTest, FramesOfEveryLengthEncodingDecode)
{
    // Lengths up to 125 fit the header's second byte; 126 and 65535 take 16 bits; 65536 takes 64.
    for (const std::size_t size : {8U, 125U, 126U, 65535U, 65536U, 300000U}) {
        SCOPED_TRACE(size);
        FakeBuilder builder(size);
        RunningServer running(builder, 20);
        PlainClient client(running.port());
        const Bytes message = client.read();
        EXPECT_EQ(message, makeMessage(countOf(message), tickOf(message), size));
    }
}

// Beast answers pings on its own while the server writes broadcast frames
// itself: a pong written in the middle of a frame would corrupt the stream. The
// client's small receive buffer, and frames larger than the server's send
// buffer, make the server write each frame in pieces.
TEST(LeaderBoardServerTest, PongsNeverInterleaveWithBroadcastFrames)
{
    constexpr std::size_t MESSAGE_SIZE = 600000;
    constexpr int PINGS = 20;
    FakeBuilder builder(MESSAGE_SIZE);
    RunningServer running(builder, 20);
    RawClient client(running.port(), 4096);
    client.send(RawClient::upgradeRequest("/live"));
    ASSERT_THAT(client.readHead(), testing::StartsWith("HTTP/1.1 101"));

    int pingsSent = 0;
    int pongs = 0;
    int messages = 0;
    for (int frames = 0; (pongs < PINGS || messages < 3) && frames < 1000; ++frames) {
        if (pingsSent < PINGS) {
            client.ping();
            ++pingsSent;
        }
        const Frame frame = client.readFrame();
        if (frame.first == 0x8A) {
            EXPECT_EQ(std::string(frame.payload.begin(), frame.payload.end()), "alive");
            ++pongs;
            continue;
        }
        if (frame.first == 0x89) {
            // The server's keep-alive ping, whole: a slow run reaches its time.
            continue;
        }
        ASSERT_EQ(frame.first, 0x82);
        ASSERT_EQ(frame.payload, makeMessage(countOf(frame.payload), tickOf(frame.payload), MESSAGE_SIZE));
        ++messages;
    }
    EXPECT_EQ(pongs, PINGS);
    EXPECT_GE(messages, 3);
}

TEST(LeaderBoardServerTest, RequestsOtherThanTheLiveUpgradeGetAnHttpError)
{
    struct Case {
        const char* name;
        std::string request;
        const char* statusLine;
    };
    const std::vector<Case> cases = {
        {"upgrade to another path", RawClient::upgradeRequest("/other"), "HTTP/1.1 404 Not Found"},
        {"upgrade below the live path", RawClient::upgradeRequest("/live/more"), "HTTP/1.1 404 Not Found"},
        {"plain request for the root", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"plain request for the live path", "GET /live HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         "HTTP/1.1 426 Upgrade Required"},
        {"upgrade with a query", RawClient::upgradeRequest("/live?event=3"), "HTTP/1.1 101 Switching Protocols"},
    };
    FakeBuilder builder;
    RunningServer running(builder, 60000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(running.port());
        client.send(c.request);
        const std::string head = client.readHead();
        EXPECT_THAT(head, testing::StartsWith(std::string(c.statusLine) + "\r\n"));
        if (std::string(c.statusLine).find("101") == std::string::npos) {
            EXPECT_THAT(lowercase(head), testing::HasSubstr("connection: close"));
            EXPECT_TRUE(client.closedByServer());
        }
    }
}

TEST(LeaderBoardServerTest, ClientTrafficIsIgnoredPingsAreAnsweredAndClosesAreNoticed)
{
    FakeBuilder builder;
    RunningServer running(builder, 50);
    PlainClient talker(running.port());
    PlainClient leaver(running.port());
    bool gotPong = false;
    talker.ws.control_callback([&gotPong](websocket::frame_type kind, beast::string_view) {
        gotPong = gotPong || kind == websocket::frame_type::pong;
    });

    talker.write("hello", false);
    talker.write(std::string(100000, 'x'), true);
    talker.ping();
    talker.readUntilCount(2);
    // The pong and the broadcasts come in no promised order: read on until
    // the pong has come, then see that the talker is still counted.
    const auto deadline = Clock::now() + OPERATION_LIMIT;
    while (!gotPong && Clock::now() < deadline) {
        talker.read();
    }
    EXPECT_TRUE(gotPong);
    EXPECT_EQ(countOf(talker.read()), 2) << "the talking client is still subscribed";

    leaver.close();
    talker.readUntilCount(1);
}

// A server ticking every 50 ms with 32 KiB messages, a client that has done
// its upgrade and then reads nothing (its receive buffer is small), and a
// client that reads every message. The reader's queue holds 32 messages: it
// keeps up unless its thread is held off for more than 1.6 s.
struct StalledAndReader {
    static constexpr std::size_t MESSAGE_SIZE = 32768;

    explicit StalledAndReader(LeaderBoardServer::Timeouts timeouts = {})
        : running(builder, 50, {}, timeouts), stalled(running.port(), 4096)
    {
        stalled.send(RawClient::upgradeRequest("/live"));
        EXPECT_THAT(stalled.readHead(), testing::StartsWith("HTTP/1.1 101"));
    }

    FakeBuilder builder{MESSAGE_SIZE};
    RunningServer running;
    RawClient stalled;
    PlainClient reader{running.port()};
};

TEST(LeaderBoardServerTest, StalledClientIsCappedAndDoesNotHoldUpOthers)
{
    constexpr std::size_t MESSAGE_SIZE = StalledAndReader::MESSAGE_SIZE;
    StalledAndReader clients;
    RunningServer& running = clients.running;
    RawClient& stalled = clients.stalled;
    PlainClient& reader = clients.reader;

    // The reader sees every tick while the stalled client's queue fills up.
    Bytes message = reader.readUntilCount(2);
    std::uint32_t lastTick = tickOf(message);
    std::uint32_t ticksAfterSkipping = 0;
    while (ticksAfterSkipping < 10) {
        message = reader.read();
        ASSERT_EQ(tickOf(message), lastTick + 1) << "the reader missed a tick";
        ASSERT_EQ(countOf(message), 2) << "the stalled client stays subscribed";
        lastTick = tickOf(message);
        if (running.server.statistics().skippedMessages > 0) {
            ++ticksAfterSkipping;
        }
        ASSERT_LT(lastTick, 500U) << "the stalled client's queue never filled";
    }
    const auto statistics = running.server.statistics();
    EXPECT_LE(statistics.largestQueuedBytes, LeaderBoardServer::MAX_QUEUED_BYTES);
    EXPECT_GT(statistics.largestQueuedBytes, LeaderBoardServer::MAX_QUEUED_BYTES - MESSAGE_SIZE);

    // Once it reads again it gets what was queued, misses what was skipped and
    // then follows the live ticks.
    std::uint32_t stalledTick = 0;
    bool sawGap = false;
    while (stalledTick <= lastTick) {
        const Frame frame = stalled.readFrame();
        ASSERT_EQ(frame.first, 0x82);
        const std::uint32_t tick = tickOf(frame.payload);
        sawGap = sawGap || (stalledTick != 0 && tick != stalledTick + 1);
        stalledTick = tick;
    }
    EXPECT_TRUE(sawGap);
}

TEST(LeaderBoardServerTest, ClientThatNeverReadsButPingsIsDisconnectedWithAWarning)
{
    const Velmora::TestSupport::LogCapture log;
    LeaderBoardServer::Timeouts timeouts;
    timeouts.stalled = 500ms;
    StalledAndReader clients(timeouts);
    RunningServer& running = clients.running;
    RawClient& deaf = clients.stalled;
    PlainClient& reader = clients.reader;

    // The deaf client keeps pinging, so it never looks idle, and reads nothing
    // more; the reader keeps up with every tick meanwhile.
    Bytes message = reader.readUntilCount(2);
    std::uint32_t lastTick = tickOf(message);
    while (running.server.statistics().stalledClients == 0) {
        deaf.ping();
        message = reader.read();
        ASSERT_EQ(tickOf(message), lastTick + 1) << "the reader missed a tick";
        lastTick = tickOf(message);
        ASSERT_LT(lastTick, 2000U) << "the deaf client was never disconnected";
    }
    EXPECT_GT(running.server.statistics().skippedMessages, 0U);
    // From then on the reader is the only subscriber and still served.
    message = reader.readUntilCount(1);
    EXPECT_EQ(reader.read().size(), StalledAndReader::MESSAGE_SIZE);
    EXPECT_TRUE(deaf.closedByServer()) << "the deaf client's connection ends";
    EXPECT_TRUE(waitUntil([&] {
        return log.countContaining(spdlog::level::warn, "Disconnecting Websocket client 127.0.0.1:") == 1;
    })) << log.dump();
    EXPECT_EQ(running.server.statistics().stalledClients, 1U);
}

TEST(LeaderBoardServerTest, SilentConnectionsAreDropped)
{
    // Long enough for a loaded machine to send the upgrade request in time.
    LeaderBoardServer::Timeouts timeouts;
    timeouts.handshake = 2s;
    timeouts.idle = 2s;
    FakeBuilder builder;
    RunningServer running(builder, 3600000, {}, timeouts);

    RawClient mute(running.port());
    EXPECT_TRUE(mute.closedByServer(20s)) << "no upgrade request within the handshake timeout";

    RawClient deaf(running.port());
    deaf.send(RawClient::upgradeRequest("/live"));
    ASSERT_THAT(deaf.readHead(), testing::StartsWith("HTTP/1.1 101"));
    const Frame ping = deaf.readFrame();
    EXPECT_EQ(ping.first, 0x89) << "a keep-alive ping";
    EXPECT_TRUE(deaf.closedByServer(20s)) << "no pong within the idle timeout";
}

TEST(LeaderBoardServerTest, ServesWssWithTheConfiguredCertificateAndPassphrase)
{
    const Velmora::TestSupport::TempDir dir;
    const TlsFiles files = Velmora::TestSupport::makeTestCertificate(dir, "kerb-and-apex");
    FakeBuilder builder;
    RunningServer running(builder, 50, files);

    asio::ssl::context clientTls(asio::ssl::context::tls_client);
    clientTls.set_verify_mode(asio::ssl::verify_peer);
    clientTls.load_verify_file(files.cert);
    TlsClient client(running.port(), clientTls);
    const Bytes message = client.read();
    EXPECT_EQ(countOf(message), 1);
    EXPECT_EQ(message, makeMessage(1, tickOf(message), 300));
    client.close();
}

TEST(LeaderBoardServerTest, PortInUseFailsTheStartWithItsLine)
{
    asio::io_context ioc;
    tcp::acceptor occupant(ioc, loopback(0));
    const auto port = static_cast<std::int32_t>(occupant.local_endpoint().port());
    FakeBuilder builder;

    const StartOutcome outcome = listenOn(builder, port);
    EXPECT_EQ(outcome.error, FAILED_LINE);
    EXPECT_THAT(outcome.printed, testing::HasSubstr(std::string(FAILED_LINE) + "\n"));
    EXPECT_THAT(outcome.printed, testing::Not(testing::HasSubstr(STARTED_LINE)));
    EXPECT_THAT(outcome.logged, testing::HasSubstr("Cannot listen on 127.0.0.1:" + std::to_string(port) +
                                                   ": Address already in use"));
}

TEST(LeaderBoardServerTest, StartingPrintsTheSuccessLine)
{
    FakeBuilder builder;
    const StartOutcome outcome = listenOn(builder, 0);
    EXPECT_EQ(outcome.error, "");
    EXPECT_THAT(outcome.printed, testing::HasSubstr(std::string(STARTED_LINE) + "\n"));
    EXPECT_THAT(outcome.printed, testing::Not(testing::HasSubstr(FAILED_LINE)));
}

TEST(LeaderBoardServerTest, UnusableTlsSettingsFailTheStartWithoutShowingThePassphrase)
{
    const Velmora::TestSupport::TempDir dir;
    const std::string passphrase = "pit-wall-secret";
    const TlsFiles good = Velmora::TestSupport::makeTestCertificate(dir, passphrase);
    const Velmora::TestSupport::TempDir otherDir;
    const TlsFiles other = Velmora::TestSupport::makeTestCertificate(otherDir, passphrase);
    const std::string garbage = dir.write("garbage.pem", "not a key\n").string();

    struct Case {
        const char* name;
        TlsFiles files;
        const char* reason; // part of the logged reason, when OpenSSL's text is stable
    };
    // Decrypting with the wrong passphrase sometimes yields bytes that pass the
    // padding check; OpenSSL then reports them as an unsupported key instead.
    const char* const WRONG_KEY = "bad decrypt|unsupported";
    const std::vector<Case> cases = {
        {"wrong passphrase", {good.cert, good.key, passphrase + "-wrong"}, WRONG_KEY},
        {"no passphrase for an encrypted key", {good.cert, good.key, ""}, WRONG_KEY},
        {"key file that holds no key", {good.cert, garbage, passphrase}, ""},
        {"key of another certificate", {good.cert, other.key, passphrase}, ""},
        {"missing certificate file", {(dir.path() / "missing.pem").string(), good.key, passphrase},
         "the certificate file cannot be read"},
        {"missing key file", {good.cert, (dir.path() / "missing.pem").string(), passphrase},
         "the private key file cannot be read"},
        {"certificate file that holds no certificate", {garbage, good.key, passphrase}, ""},
    };
    FakeBuilder builder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LeaderBoardServer server(0, 100, settingsOf(c.files), builder.source());
        server.setListenAddress("127.0.0.1");
        const StartOutcome outcome = startListening(server);
        EXPECT_EQ(outcome.error, FAILED_LINE);
        EXPECT_THAT(outcome.logged, testing::HasSubstr("Cannot load the Websocket server's TLS certificate"));
        if (std::string(c.reason) == WRONG_KEY) {
            EXPECT_THAT(outcome.logged,
                        testing::AnyOf(testing::HasSubstr("bad decrypt"), testing::HasSubstr("unsupported")));
        } else {
            EXPECT_THAT(outcome.logged, testing::HasSubstr(c.reason));
        }
        EXPECT_THAT(outcome.printed, testing::HasSubstr(std::string(FAILED_LINE) + "\n"));
        EXPECT_THAT(outcome.printed, testing::Not(testing::HasSubstr(STARTED_LINE)));
        EXPECT_THAT(outcome.printed + outcome.logged + outcome.error, testing::Not(testing::HasSubstr(passphrase)));
    }
}

} // namespace
