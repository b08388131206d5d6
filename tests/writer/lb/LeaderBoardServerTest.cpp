/*
 * Tests drive a LeaderBoardServer whose message source is a fake builder, talking to it through
 * raw, plain and TLS WebSocket clients from the support headers. They check the broadcast interval
 * default, what the source callback receives, frame encoding, HTTP rejections, queue caps on
 * stalled clients, timeouts, TLS loading and the start-up output. Most tests hand the builder and
 * an interval in milliseconds to RunningServer, then compare each message read against makeMessage
 * rebuilt from the count and tick the message itself carries. Start-up tests call startListening
 * directly and collect the thrown error, standard output and log lines together.
 */
#include "lb/LeaderBoardServer.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/LeaderBoardClients.hpp"
#include "support/LeaderBoardServerHarness.hpp"
#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"
#include "support/TestCertificate.hpp"

namespace {

using namespace Velmora::TestSupport::LeaderBoardLink;
using namespace std::chrono_literals;
using Velmora::TestSupport::TlsFiles;

// Exact lines the server prints on start; the tests append "\n" so a whole printed line is
// matched, not a fragment.
constexpr const char* STARTED_LINE = "Websocket server started successfully...";
constexpr const char* FAILED_LINE = "Failed to start Websocket server. Terminating...";

// Checks the condition before looking at the clock, so it is tried at least once even with a zero
// limit. It returns false only when the deadline has passed and the last check still failed,
// sleeping 5 ms between checks.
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

std::string lowercase(std::string text)
{
    // The cast to unsigned char keeps std::tolower defined for bytes above 127; callers use the
    // result to match header names regardless of case.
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
    // The capture exists before the start, so log lines written during the start land in it.
    const Velmora::TestSupport::LogCapture log;
    StartOutcome outcome;
    testing::internal::CaptureStdout();
    // Only std::runtime_error is caught, so any other exception leaves the test with stdout
    // capture still on; a thrown start still reaches GetCapturedStdout below.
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
    // Interval 100 ms and no TLS settings; the server is destroyed on return, so only the start
    // outcome survives.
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
        // Both 0 and -5 come back as 2000, while the valid 500 above is kept unchanged.
        EXPECT_EQ(LeaderBoardServer(0, bad, std::nullopt, builder.source()).broadcastInterval(), 2000);
    }
}

TEST(LeaderBoardServerTest, MessageSourceGetsTheSubscriberCountAndTheIntervalInUse)
{
    std::mutex mutex;
    std::vector<std::pair<std::int32_t, std::int32_t>> calls;
    // The callback returns a span over this buffer, so the buffer must outlive every tick the
    // server runs.
    Bytes buffer(8);
    // The callback runs on the run() thread while the test thread polls calls, hence the mutex on
    // both sides.
    LeaderBoardServer server(0, -1, std::nullopt, [&](std::int32_t count, std::int32_t interval) {
        std::lock_guard lock(mutex);
        calls.emplace_back(count, interval);
        return std::span<const std::uint8_t>(buffer);
    });
    server.setListenAddress("127.0.0.1");
    // Captures stdout only to keep the start line out of the test output.
    testing::internal::CaptureStdout();
    server.startListening();
    testing::internal::GetCapturedStdout();
    std::thread loop([&server] { server.run(); });
    const bool ticked = waitUntil([&] {
        std::lock_guard lock(mutex);
        return !calls.empty();
    });
    // stop and join come before ASSERT_TRUE: an early return would destroy a joinable std::thread
    // and terminate the process.
    server.stop();
    loop.join();
    ASSERT_TRUE(ticked);
    // The interval of -1 was replaced, so the source sees 2000 and a subscriber count of 0 on its
    // first call.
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
        // Ticks are measured from the moment before the timer was armed: tick 3 must come at least
        // 3 × 150 = 450 ms later. No client connects, so every count is 0.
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
    // 300 is the size the default FakeBuilder builds, as the payload check in the deflate test
    // also shows.
    EXPECT_EQ(fromFirst, makeMessage(2, tickOf(fromFirst), 300));

    const Bytes nextFirst = first.read();
    const Bytes nextSecond = second.read();
    // The following reads are the very next tick, the same bytes for both clients.
    EXPECT_EQ(tickOf(nextFirst), tickOf(fromFirst) + 1);
    EXPECT_EQ(nextFirst, nextSecond);
}

TEST(LeaderBoardServerTest, FrameIsBinaryUnfragmentedAndUncompressedWhenTheClientOffersDeflate)
{
    FakeBuilder builder;
    RunningServer running(builder, 50);
    RawClient client(running.port());
    // The client offers permessage-deflate; the response must not accept it.
    client.send(RawClient::upgradeRequest(
        "/live", "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n"));

    const std::string head = client.readHead();
    EXPECT_THAT(head, testing::StartsWith("HTTP/1.1 101"));
    EXPECT_THAT(lowercase(head), testing::Not(testing::HasSubstr("sec-websocket-extensions"))) << head;

    const Frame frame = client.readFrame();
    // 0x82 is the FIN bit 0x80 plus binary opcode 0x2; a compressed frame would also set RSV1
    // (0x40).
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
        // A fresh server per size, ticking every 20 ms, so each case starts from tick one with one
        // client.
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
    // 4096 is the client's receive buffer size.
    RawClient client(running.port(), 4096);
    client.send(RawClient::upgradeRequest("/live"));
    ASSERT_THAT(client.readHead(), testing::StartsWith("HTTP/1.1 101"));

    int pingsSent = 0;
    int pongs = 0;
    int messages = 0;
    // Ends once all 20 pongs and at least three broadcasts arrived; the 1000-frame cap stops a
    // lost pong from looping forever.
    for (int frames = 0; (pongs < PINGS || messages < 3) && frames < 1000; ++frames) {
        // One ping per frame read, so pings keep arriving while the server is partway through
        // writing a large frame.
        if (pingsSent < PINGS) {
            client.ping();
            ++pingsSent;
        }
        const Frame frame = client.readFrame();
        // 0x8A is FIN plus the pong opcode 0xA; the pong must carry back "alive".
        if (frame.first == 0x8A) {
            EXPECT_EQ(std::string(frame.payload.begin(), frame.payload.end()), "alive");
            ++pongs;
            continue;
        }
        if (frame.first == 0x89) {
            // The server's keep-alive ping, whole: a slow run reaches its time.
            continue;
        }
        // Any other frame must be a whole binary message; a pong spliced into a frame would
        // surface here as a wrong first byte or a payload mismatch.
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
    // A 60 s interval keeps broadcast frames away from the HTTP responses being read.
    RunningServer running(builder, 60000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(running.port());
        client.send(c.request);
        const std::string head = client.readHead();
        EXPECT_THAT(head, testing::StartsWith(std::string(c.statusLine) + "\r\n"));
        // For every non-101 case the response announces connection: close and the server really
        // closes the socket; the query case shows the path match ignores the query.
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

    // Client data, including a 100000-byte message, is sent to show the server discards it without
    // dropping the client.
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
    // After the leaver closes, the talker sees the count fall to 1.
    talker.readUntilCount(1);
}

// A server ticking every 50 ms with 32 KiB messages, a client that has done
// its upgrade and then reads nothing (its receive buffer is small), and a
// client that reads every message. The reader's queue holds 32 messages: it
// keeps up unless its thread is held off for more than 1.6 s.
struct StalledAndReader {
    static constexpr std::size_t MESSAGE_SIZE = 32768;

    // Members are initialized in declaration order, builder, running, stalled and reader, so the
    // builder exists before RunningServer takes it and all four exist before the body sends the
    // stalled client's upgrade.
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
    // Keeps reading until ten ticks after the server first reported a skipped message, proving the
    // reader is unaffected once the stalled queue is full.
    while (ticksAfterSkipping < 10) {
        message = reader.read();
        ASSERT_EQ(tickOf(message), lastTick + 1) << "the reader missed a tick";
        ASSERT_EQ(countOf(message), 2) << "the stalled client stays subscribed";
        lastTick = tickOf(message);
        if (running.server.statistics().skippedMessages > 0) {
            ++ticksAfterSkipping;
        }
        // With 50 ms ticks, 500 ticks is a bound on how long the stalled queue may take to fill
        // before the test gives up.
        ASSERT_LT(lastTick, 500U) << "the stalled client's queue never filled";
    }
    const auto statistics = running.server.statistics();
    // The largest queue never passes the cap and comes within one 32768-byte message of it, so
    // queueing stopped only when the next message would not fit.
    EXPECT_LE(statistics.largestQueuedBytes, LeaderBoardServer::MAX_QUEUED_BYTES);
    EXPECT_GT(statistics.largestQueuedBytes, LeaderBoardServer::MAX_QUEUED_BYTES - MESSAGE_SIZE);

    // Once it reads again it gets what was queued, misses what was skipped and
    // then follows the live ticks.
    std::uint32_t stalledTick = 0;
    bool sawGap = false;
    // Drains the stalled client until it reaches the reader's last tick; a jump larger than one
    // between successive ticks is the skipped span, and the first frame is exempt since it has no
    // predecessor.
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
    // A 500 ms stalled limit shortens the test; the other timeouts keep their defaults.
    timeouts.stalled = 500ms;
    StalledAndReader clients(timeouts);
    RunningServer& running = clients.running;
    RawClient& deaf = clients.stalled;
    PlainClient& reader = clients.reader;

    // The deaf client keeps pinging, so it never looks idle, and reads nothing
    // more; the reader keeps up with every tick meanwhile.
    Bytes message = reader.readUntilCount(2);
    std::uint32_t lastTick = tickOf(message);
    // The pings keep the connection from looking idle, so the disconnect comes from the stalled
    // limit, not the idle one.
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
    // Polled because the warning may be logged after the statistic changes; it must appear exactly
    // once.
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
    // A one-hour interval means no broadcasts, so the only frame the deaf client can receive is
    // the keep-alive ping.
    RunningServer running(builder, 3600000, {}, timeouts);

    RawClient mute(running.port());
    // The connection sends nothing at all and must be closed by the server; 20 s is how long the
    // client waits for that.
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
    // The key is encrypted with this passphrase, which RunningServer receives through the TLS
    // files.
    const TlsFiles files = Velmora::TestSupport::makeTestCertificate(dir, "kerb-and-apex");
    FakeBuilder builder;
    RunningServer running(builder, 50, files);

    // The client trusts only the test certificate, so the handshake succeeds only if the server
    // serves that certificate.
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
    // Binding port 0 lets the OS pick a free port; the occupant keeps it bound while the server
    // tries the same port.
    tcp::acceptor occupant(ioc, loopback(0));
    const auto port = static_cast<std::int32_t>(occupant.local_endpoint().port());
    FakeBuilder builder;

    const StartOutcome outcome = listenOn(builder, port);
    EXPECT_EQ(outcome.error, FAILED_LINE);
    EXPECT_THAT(outcome.printed, testing::HasSubstr(std::string(FAILED_LINE) + "\n"));
    EXPECT_THAT(outcome.printed, testing::Not(testing::HasSubstr(STARTED_LINE)));
    // The log line carries the address, the port and the system's error text.
    EXPECT_THAT(outcome.logged, testing::HasSubstr("Cannot listen on 127.0.0.1:" + std::to_string(port) +
                                                   ": Address already in use"));
}

TEST(LeaderBoardServerTest, StartingPrintsTheSuccessLine)
{
    FakeBuilder builder;
    // Port 0 asks the OS for a free port, so the start cannot collide.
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
    // A second certificate under the same passphrase, so its key differs only in not matching the
    // first certificate.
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
    // An empty reason makes the HasSubstr check below always pass, so those cases check only the
    // generic TLS failure line.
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
        // The passphrase must not appear in any output; since the wrong passphrase contains it,
        // that case covers the wrong one too.
        EXPECT_THAT(outcome.printed + outcome.logged + outcome.error, testing::Not(testing::HasSubstr(passphrase)));
    }
}

} // namespace
