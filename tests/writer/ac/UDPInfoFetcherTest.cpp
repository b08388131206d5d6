/*
 * Tests a fetcher that trades UDP datagrams with a simulated race server over loopback. The
 * fixture writes a server_cfg.ini holding the server's port and the local port, installs a scoped
 * TOML config, and builds the fetcher with a database connection and a shared game-state probe. It
 * then runs the fetcher's start() on its own thread until the shared running flag is cleared.
 * Tests send encoded packets from SimServer and then check the requests sent back, the fetcher's
 * counters, the captured log lines, the shared state and database rows. barrier() must precede
 * checks on earlier datagrams, and stop() must precede reading request lists or end-of-link
 * summaries.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <regex>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/GameStateProbe.hpp"
#include "ac/UDPInfoFetcher.hpp"
#include "ac/udp/PacketType.hpp"
#include "db/Connection.hpp"
#include "support/ConfigFixture.hpp"
#include "support/Eventually.hpp"
#include "support/FreePort.hpp"
#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"
#include "support/simserver/SimServer.hpp"

#include <soci/soci.h>

namespace {

using namespace std::chrono_literals;
using GameState = Velmora::TestSupport::GameStateProbe;
namespace AC = Velmora::AC;
namespace Model = Velmora::Model;
namespace Util = Velmora::Util;
using Velmora::AC::UDPInfoFetcher;
using Velmora::TestSupport::Bytes;
using Velmora::TestSupport::eventually;
using Velmora::TestSupport::freePort;
using Velmora::TestSupport::LogCapture;
using Velmora::TestSupport::ScopedConfig;
using Velmora::TestSupport::ServerPacketEncoder;
using Velmora::TestSupport::SimServer;
using Velmora::TestSupport::TempDir;
using Velmora::TestSupport::TestDatabase;
namespace UDP = Velmora::AC::UDP;


// A loopback UDP socket bound to `address`, port chosen by the kernel, for
// sending from an address other than the race server's.
class PlainSocket {
public:
    explicit PlainSocket(const std::string& address = "127.0.0.1")
        : fd(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        // Value-initialised, so sin_port stays 0 and bind lets the kernel choose the port; only
        // the source address is fixed.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    // Closes the descriptor on destruction; copying is deleted below so the same descriptor is
    // never closed twice.
    ~PlainSocket() { ::close(fd); }
    PlainSocket(const PlainSocket&) = delete;
    PlainSocket& operator=(const PlainSocket&) = delete;

    void sendTo(std::uint16_t port, const Bytes& bytes) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

private:
    int fd;
};

class UDPInfoFetcherTest : public testing::Test {
protected:
    // Joins the fetcher thread before the members it uses (fetcher, state, running) are destroyed,
    // since members go only after this body runs.
    ~UDPInfoFetcherTest() override { stop(); }

    // maxClients is a string so it is copied verbatim into the ini; extraToml becomes the scoped
    // config.
    void startFetcher(std::uint16_t serverPort, const std::string& maxClients = "3", bool acsm = false,
                      const std::string& extraToml = "")
    {
        dir.write("game/cfg/server_cfg.ini", "[SERVER]\nUDP_PLUGIN_LOCAL_PORT=" + std::to_string(serverPort) +
                                                 "\nUDP_PLUGIN_ADDRESS=127.0.0.1:" + std::to_string(localPort) +
                                                 "\nMAX_CLIENTS=" + maxClients + "\n");
        config.reset(); // restores the table it replaced: gone before the next one comes
        config = std::make_unique<ScopedConfig>(extraToml);
        // Runs after the new ScopedConfig is installed, so the switches it reads reflect this
        // call's extraToml.
        state->readSwitches();
        // No cache folder: these tests never need one.
        const Velmora::Util::ContentRoots roots(dir.path() / "game", std::string("No cache folder in this test"));
        state->settings.roots = roots;
        // 500 is the position interval the fetcher asks for; the first test checks it as
        // intervalMs in the REALTIMEPOS_INTERVAL request.
        fetcher = std::make_unique<UDPInfoFetcher>(
            "127.0.0.1", std::to_string(serverPort), std::to_string(localPort),
            std::make_unique<Velmora::DB::Connection>(*db.config()), state, running, std::nullopt, 500, acsm, roots);
        // A short poll interval lets the polling test see several rounds of car requests within
        // its timeouts.
        fetcher->setPollInterval(50ms);
        // start() blocks on this thread until running is cleared.
        thread = std::thread([this] { fetcher->start(); });
    }

    // Safe to call twice: after the first join the thread is no longer joinable, so the
    // destructor's call does nothing.
    void stop()
    {
        running = false;
        if (thread.joinable()) {
            thread.join();
        }
    }

    // Everything sent before has been handled once this returns: datagrams
    // are handled in order, and each is noted at trace level before it is
    // handled (the warning about its unknown type is rate-limited).
    void barrier(SimServer& sim)
    {
        const std::string line = "Packet received of type: 200, size: 1";
        // Counted before sending, so a trace line left by an earlier barrier cannot satisfy this
        // wait.
        const std::size_t before = log.count(spdlog::level::trace, line);
        sim.send(Bytes{200});
        ASSERT_TRUE(eventually([&] { return log.count(spdlog::level::trace, line) > before; })) << log.dump();
    }

    // Returns once the first REALTIMEPOS_INTERVAL request arrives, i.e. once the fetcher has
    // reached the simulated server.
    void connect(SimServer& sim, const std::string& maxClients = "3", bool acsm = false,
                 const std::string& extraToml = "")
    {
        startFetcher(sim.port(), maxClients, acsm, extraToml);
        ASSERT_TRUE(sim.waitForRequest(UDP::REALTIMEPOS_INTERVAL, 10s)) << log.dump();
    }

    TempDir dir;
    TestDatabase db;
    LogCapture log;
    // Chosen before the fetcher binds it; the ini, the constructor, PlainSocket targets and
    // SimServer's writerPort all use this one port.
    std::uint16_t localPort = freePort(SOCK_DGRAM);
    std::unique_ptr<ScopedConfig> config;
    std::shared_ptr<GameState> state =
        std::make_shared<GameState>("", "", 0, true, Velmora::AC::ServerConfig{});
    // stop() clears it to end start(); looping tests set it back to true before connecting again.
    std::atomic<bool> running = true;
    std::unique_ptr<UDPInfoFetcher> fetcher;
    std::thread thread;
};

// For "3" slots the polls go 0,1,2 and wrap to 0; for "2" with ACSM they go 0,1,0,1 and one
// ACSM_ENHANCED_UDP request is sent; for "0" car 0 repeats.
TEST_F(UDPInfoFetcherTest, AsksForUpdatesThenPollsEveryCarSlotAndTheSession)
{
    struct Case {
        std::string maxClients;
        bool acsm;
        std::vector<int> polledCars;
    };
    for (const Case& c : {Case{"3", false, {0, 1, 2, 0, 1}}, Case{"2", true, {0, 1, 0, 1}},
                          // No slots configured: car 0 over and over, never a division by zero.
                          Case{"0", false, {0, 0, 0}}}) {
        SCOPED_TRACE(c.maxClients);
        SimServer sim;
        log.clear();
        running = true;
        connect(sim, c.maxClients, c.acsm);
        const auto interval = sim.waitForRequest(UDP::REALTIMEPOS_INTERVAL, 10s);
        ASSERT_TRUE(interval);
        EXPECT_EQ(interval->intervalMs, 500);
        // Waits for one more car request than is compared; the loop below only compares those
        // after the interval request, at most polledCars.size() of them.
        ASSERT_TRUE(sim.waitForRequest(UDP::GET_CAR_INFO, 10s, 1 + c.polledCars.size()));
        ASSERT_TRUE(sim.waitForRequest(UDP::GET_SESSION_INFO, 10s));
        // Stopped before reading requests so the list stops growing while it is scanned.
        stop();

        std::vector<int> cars;
        bool afterInterval = false;
        for (const auto& request : sim.requests()) {
            // Latches: once the interval request is seen, every later request counts as after it.
            afterInterval = afterInterval || request.type == UDP::REALTIMEPOS_INTERVAL;
            if (afterInterval && request.type == UDP::GET_CAR_INFO && cars.size() < c.polledCars.size()) {
                cars.push_back(request.carId);
            }
            if (request.type == UDP::GET_SESSION_INFO) {
                // Every session-info request asks with index -1.
                EXPECT_EQ(request.sessionIndex, -1);
            }
        }
        EXPECT_EQ(cars, c.polledCars);
        EXPECT_EQ(sim.countRequests(UDP::ACSM_ENHANCED_UDP), c.acsm ? 1U : 0U);
        EXPECT_EQ(log.count(spdlog::level::info, "Connected to AC server 127.0.0.1 on port " +
                                                     std::to_string(sim.port())),
                  1U)
            << log.dump();
        // log.clear() at the start of each case makes this count exactly one per case.
        EXPECT_EQ(log.count(spdlog::level::info, "Server max car count updated to: " + c.maxClients), 1U);
    }
}

// freePort gives a port nothing listens on, so the fetcher fails and retries; the server is
// started on that port only after the second retry.
TEST_F(UDPInfoFetcherTest, WaitsForALateRaceServerAndRetries)
{
    const std::uint16_t serverPort = freePort(SOCK_DGRAM);
    startFetcher(serverPort);
    ASSERT_TRUE(eventually([&] { return log.count(spdlog::level::warn, "Retrying in 2 seconds for 2th time") == 1; }))
        << log.dump();
    EXPECT_EQ(log.count(spdlog::level::warn,
                        "Cannot connect to AC server at 127.0.0.1 on port " + std::to_string(serverPort)),
              1U);

    SimServer::Options options;
    options.port = serverPort;
    // writerPort is the fetcher's listening port, so the late server sends there.
    options.writerPort = localPort;
    SimServer sim(options);
    ASSERT_TRUE(sim.waitForRequest(UDP::REALTIMEPOS_INTERVAL, 10s)) << log.dump();
    // The connect message appears once, only after the server came up.
    EXPECT_EQ(log.countContaining(spdlog::level::info, "Connected to AC server 127.0.0.1"), 1U);
}

TEST_F(UDPInfoFetcherTest, DropsDatagramsFromOtherSendersWithRateLimitedWarnings)
{
    SimServer sim;
    connect(sim);
    const PlainSocket intruder("127.0.0.2");
    for (int i = 0; i < 8; ++i) {
        intruder.sendTo(localPort, ServerPacketEncoder::version());
    }
    // The counter wait ensures all eight were seen; the barrier then ensures the fetcher has
    // handled everything sent so far before the log is counted.
    ASSERT_TRUE(eventually([&] { return fetcher->counters().foreign == 8; }));
    barrier(sim);
    EXPECT_EQ(log.countContaining(spdlog::level::warn, "Dropped datagram from 127.0.0.2"), 5U) << log.dump();
    EXPECT_EQ(log.countContaining(spdlog::level::warn, "(5 dropped so far)"), 1U) << log.dump();
    EXPECT_FALSE(state->logRestartPending);
    // Still one interval request: a foreign version packet does not trigger a new request for
    // updates.
    EXPECT_EQ(sim.countRequests(UDP::REALTIMEPOS_INTERVAL), 1U);
    // The rest is counted in one line when the link ends.
    stop();
    EXPECT_EQ(log.countContaining(spdlog::level::warn,
                                  "Dropped datagram from another sender: 3 more like this not logged in the last "),
              1U)
        << log.dump();
}

// What a stream of bad datagrams from the race server's own address leaves
// in the log: a few lines per kind and minute, then one summary with the count.
TEST_F(UDPInfoFetcherTest, AFloodOfMalformedDatagramsWritesABoundedNumberOfLogLines)
{
    constexpr int DATAGRAMS = 100000;
    constexpr int BATCH = 200;
    SimServer sim;
    connect(sim);
    // Trace and debug lines are not written at the default level.
    spdlog::default_logger()->set_level(spdlog::level::info);
    // Cleared after connect so only lines from the flood are counted.
    log.clear();

    // Every type the writer decodes, cut short after 0 to 3 random bytes, and
    // types it does not know; the version packet (a race-server restart) is
    // no malformed datagram.
    const std::vector<std::uint8_t> known = {
        UDP::NEW_SESSION,   UDP::NEW_CONNECTION, UDP::CONNECTION_CLOSED, UDP::CAR_UPDATE,
        UDP::CAR_INFO,      UDP::END_SESSION,    UDP::CHAT,              UDP::CLIENT_LOADED,
        UDP::SESSION_INFO,  UDP::LAP_COMPLETED,  UDP::CLIENT_EVENT,      UDP::ACSM_SECTOR_COMPLETED,
        UDP::ACSM_TYRE_CHANGED};
    // Fixed seed: the same datagram sequence every run.
    std::mt19937 random(20240501);
    std::uniform_int_distribution<int> byte(0, 255);
    // With 13 known types the range is 0..26, so 13 of 27 picks are known types and 14 are random
    // bytes, which may also hit known types.
    std::uniform_int_distribution<std::size_t> pick(0, known.size() * 2);
    std::uniform_int_distribution<int> extra(0, 3);
    const auto floodStart = std::chrono::steady_clock::now();
    for (int sent = 0; sent < DATAGRAMS;) {
        for (int i = 0; i < BATCH; ++i, ++sent) {
            const std::size_t choice = pick(random);
            auto type = static_cast<std::uint8_t>(choice < known.size() ? known[choice] : byte(random));
            // A random byte can equal the version type, which would count as a race-server
            // restart, so it is replaced.
            if (type == UDP::VERSION) {
                type = 99;
            }
            Bytes datagram{type};
            for (int n = extra(random); n > 0; --n) {
                datagram.push_back(static_cast<std::uint8_t>(byte(random)));
            }
            ASSERT_TRUE(sim.send(datagram));
        }
        // Paced, so that the socket's receive buffer keeps up.
        // Generous: on a loaded machine the writer's thread may not run for a while.
        eventually([&] { return fetcher->counters().received >= static_cast<std::uint64_t>(sent); }, 30s);
    }
    const auto& counters = fetcher->counters();
    ASSERT_TRUE(eventually(
        [&] { return counters.handled + counters.failed + counters.dropped == counters.received; }, 120s));
    // More than 90000 of 100000 must arrive, and more than 25000 must fail to decode.
    EXPECT_GT(counters.received, static_cast<std::uint64_t>(DATAGRAMS) * 9 / 10) << "most datagrams arrived";
    EXPECT_GT(counters.failed, static_cast<std::uint64_t>(DATAGRAMS) / 4);

    // Five lines a minute for each kind of line (the window is the real minute).
    const auto minutes = static_cast<std::size_t>((std::chrono::steady_clock::now() - floodStart) / 1min) + 1;
    const std::size_t duringTheFlood = log.lines().size();
    EXPECT_LE(duringTheFlood, 60U * minutes) << log.dump();
    const std::size_t failedInFull = log.countContaining(spdlog::level::err, "Cannot handle packet of type: ");
    EXPECT_GE(failedInFull, 5U) << log.dump();
    EXPECT_LE(failedInFull, 5U * minutes) << log.dump();

    // At the end each kind is summed up with its count: nothing is lost.
    stop();
    std::uint64_t failedLines = 0;
    std::size_t noHandlerSummaries = 0;
    // The captured group is how many failure lines the summary stands for.
    const std::regex failedSummary(R"(Cannot handle packet: (\d+) more like this not logged in the last \d+ s)");
    const std::regex noHandlerSummary(R"(No handler for packet type: \d+ more like this not logged in the last \d+ s)");
    for (const auto& line : log.lines()) {
        std::smatch m;
        if (line.text.starts_with("Cannot handle packet of type: ")) {
            ++failedLines;
        } else if (std::regex_match(line.text, m, failedSummary)) {
            EXPECT_EQ(line.level, spdlog::level::err);
            // Adding each summary's count to the full lines must give exactly counters.failed, so
            // no failure goes uncounted.
            failedLines += std::stoull(m[1].str());
        } else if (std::regex_match(line.text, noHandlerSummary)) {
            ++noHandlerSummaries;
        }
    }
    EXPECT_EQ(failedLines, counters.failed.load()) << log.dump();
    EXPECT_GE(noHandlerSummaries, 1U) << log.dump();
    // Ending the link may add at most 20 summary lines.
    EXPECT_LE(log.lines().size(), duringTheFlood + 20U) << log.dump();
}

// A version packet from the server's own address means the race server restarted: the fetcher asks
// for position updates a second time and flags the session log for reopening.
TEST_F(UDPInfoFetcherTest, RestartOfTheRaceServerAsksForUpdatesAgainAndReopensTheSessionLog)
{
    SimServer sim;
    connect(sim);
    sim.send(ServerPacketEncoder::version());
    ASSERT_TRUE(sim.waitForRequest(UDP::REALTIMEPOS_INTERVAL, 10s, 2));
    EXPECT_TRUE(state->logRestartPending);
}

// The state holds a race session before connecting. After a session-info packet with elapsedMs
// 123456, only elapsed_ms changes. session_id stays 0, so no stored session id is assigned.
TEST_F(UDPInfoFetcherTest, SessionInfoUpdatesTheHeldSessionInMemoryOnly)
{
    // The race session held, started 123.456 s ago.
    const Util::TimePoint start = Util::currentSqlTimestamp() - std::chrono::milliseconds(123456);
    {
        std::lock_guard lock(state->stateMutex);
        Model::Session& held = state->currentSession.emplace();
        held.type = Model::Session::RACE;
        held.name = "Race";
        held.start_time = start;
        state->known = AC::TakeOver::held(held, 0, "velmora_ring/", start, {}, {});
    }
    SimServer sim;
    connect(sim);
    UDP::Session session;
    session.track = "ks/velmora_ring";
    session.type = 3;
    session.name = "Race";
    session.elapsedMs = 123456;
    sim.send(ServerPacketEncoder::sessionInfo(session));
    barrier(sim);
    std::lock_guard lock(state->stateMutex);
    EXPECT_EQ(state->currentSession->elapsed_ms, 123456);
    EXPECT_EQ(state->currentSession->session_id, 0);
}

// Car 9 lies beyond the slots, and the empty userStates make the log say 0 slots. Both packets are
// dropped at debug level, and neither raises a "Cannot handle" error for its type.
TEST_F(UDPInfoFetcherTest, CarIdsOutsideTheSlotsAreIgnored)
{
    SimServer sim;
    // Chat is switched on so the chat packet is not skipped by the switch before the slot check.
    connect(sim, "3", false, "app.live.session.feed.show.chat = true\n");
    UDP::ConnectionClosed closed;
    closed.carId = 9;
    UDP::Chat chat;
    chat.carId = 9;
    chat.message = U"hi";
    sim.send(ServerPacketEncoder::encode(closed));
    sim.send(ServerPacketEncoder::encode(chat));
    barrier(sim);
    EXPECT_EQ(log.countContaining(spdlog::level::debug, "outside the 0 car slots ignored"), 2U) << log.dump();
    EXPECT_EQ(log.countContaining(spdlog::level::err, "Cannot handle packet of type: 52"), 0U) << log.dump();
    EXPECT_EQ(log.countContaining(spdlog::level::err, "Cannot handle packet of type: 57"), 0U) << log.dump();
}

TEST_F(UDPInfoFetcherTest, ChatIsStoredOnlyWhenSwitchedOn)
{
    // Three configs, no key, false and true; only true stores the chat.
    for (const std::string& toml : {std::string(), std::string("app.live.session.feed.show.chat = false\n"),
                                    std::string("app.live.session.feed.show.chat = true\n")}) {
        SCOPED_TRACE(toml);
        // The table and state are reused across iterations, so each iteration starts by clearing
        // the stored feed rows.
        db.execute("DELETE FROM `session_feed`");
        {
            std::lock_guard lock(state->stateMutex);
            state->currentSession.emplace();
            state->currentSession->session_id = 42;
            // Car 1 holds user 7, so the chat has a driver to belong to.
            state->userStates.resize(2);
            state->userStates[1].user.user_id = 7;
        }
        SimServer sim;
        log.clear();
        running = true;
        connect(sim, "3", false, toml);
        UDP::Chat chat;
        chat.carId = 1;
        chat.message = U"Grüße";
        sim.send(ServerPacketEncoder::encode(chat));
        barrier(sim);
        stop();

        Velmora::DB::Connection check(*db.config());
        int rows = 0;
        check.session() << "SELECT COUNT(*) FROM `session_feed` WHERE session_id = 42 AND type = 7", soci::into(rows);
        // Expects one row of type 7 for session 42 only with the switch on.
        EXPECT_EQ(rows, toml.find("true") != std::string::npos ? 1 : 0);
        {
            // takePendingFeeds drains the queue, so the next iteration starts with none pending.
            EXPECT_EQ(state->leaderBoard.takePendingFeeds().size(), static_cast<std::size_t>(rows));
        }
    }
}

TEST_F(UDPInfoFetcherTest, ChatFromAFreeCarSlotIsNotStored)
{
    {
        std::lock_guard lock(state->stateMutex);
        state->currentSession.emplace();
        state->currentSession->session_id = 42;
        state->userStates.resize(2); // car 1 holds no driver
    }
    SimServer sim;
    connect(sim, "3", false, "app.live.session.feed.show.chat = true\n");
    UDP::Chat chat;
    chat.carId = 1;
    chat.message = U"anyone there?";
    sim.send(ServerPacketEncoder::encode(chat));
    barrier(sim);

    Velmora::DB::Connection check(*db.config());
    // Starts at -1, so a query that wrote nothing would not pass as 0.
    int rows = -1;
    check.session() << "SELECT COUNT(*) FROM `session_feed`", soci::into(rows);
    EXPECT_EQ(rows, 0);
    // Car 1 exists but holds no user, so the chat is dropped with this debug line and no feed.
    EXPECT_EQ(log.count(spdlog::level::debug, "Ignoring chat for car 1: no driver in this car slot"), 1U) << log.dump();
    EXPECT_TRUE(state->leaderBoard.takePendingFeeds().empty());
}

// CLIENT_LOADED for car 1 makes the fetcher send a SEND_CHAT to that car. The live link in the
// text is liveBaseUrl + "/ac/event/" + event_id + "/live".
TEST_F(UDPInfoFetcherTest, LoadedDriverIsWelcomedWithTheLiveLink)
{
    {
        std::lock_guard lock(state->stateMutex);
        state->settings.liveBaseUrl = "http://velmora.example:10100";
        state->currentEvent.emplace();
        state->currentEvent->event_id = 12;
        state->userStates.resize(2);
        state->userStates[1].user.name = "Ana Lopes";
    }
    SimServer sim;
    connect(sim);
    UDP::ClientLoaded loaded;
    loaded.carId = 1;
    sim.send(ServerPacketEncoder::encode(loaded));
    const auto chat = sim.waitForRequest(UDP::SEND_CHAT, 10s);
    ASSERT_TRUE(chat) << log.dump();
    EXPECT_EQ(chat->carId, 1);
    EXPECT_EQ(chat->message, "Welcome Ana Lopes !\nAll your session activity in this server are tracked using "
                             "Velmora\nYou can see live timing for this session by visiting "
                             "http://velmora.example:10100/ac/event/12/live");
}

// welcomeText must stay within 255 bytes and 249 code points, start with "Welcome ", and keep the
// link when only the name is too long.
TEST(UDPInfoFetcherWelcome, TextFitsOneChatDatagram)
{
    const std::string fixed = " !\nAll your session activity in this server are tracked using Velmora\n";
    const std::string link = "http://live.example:10100/ac/event/3/live";
    struct Case {
        std::string label;
        std::string base;
        std::int64_t eventId;
        std::string name;
        std::string expected; // empty: only the limits are checked
    };
    std::string accents;
    // 300 two-byte characters give 600 bytes and 300 code points, over both limits, so the name
    // must be cut while the link stays.
    for (int i = 0; i < 300; ++i) {
        accents += "\xC3\xA9"; // é
    }
    const std::vector<Case> cases = {
        {"no base url", "", 3, "Bo", "Welcome Bo" + fixed},
        {"no event", "http://live.example:10100", 0, "Bo", "Welcome Bo" + fixed},
        {"with link", "http://live.example:10100", 3, "Bo",
         "Welcome Bo" + fixed + "You can see live timing for this session by visiting " + link},
        {"slot without driver", "", 3, "", "Welcome " + fixed},
        {"long name keeps the link", "http://live.example:10100", 3, accents, ""},
        {"long ascii name", "", 3, std::string(400, 'x'), ""},
        {"very long link", "http://" + std::string(300, 'h'), 3, "Bo", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The second argument is the live base URL; empty means no link line.
        GameState state("", c.base, 0, true, Velmora::AC::ServerConfig{});
        if (c.eventId != 0) {
            state.currentEvent.emplace();
            state.currentEvent->event_id = c.eventId;
        }
        state.userStates.resize(1);
        state.userStates[0].user.name = c.name;
        const std::string text = state.welcomeText(0);
        if (!c.expected.empty()) {
            EXPECT_EQ(text, c.expected);
        }
        std::size_t codePoints = 0;
        for (const char ch : text) {
            // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), i.e. one per code
            // point.
            codePoints += (static_cast<unsigned char>(ch) & 0xC0U) != 0x80U ? 1 : 0;
        }
        EXPECT_LE(text.size(), 255U);
        EXPECT_LE(codePoints, 249U);
        EXPECT_TRUE(text.starts_with("Welcome "));
        if (c.label == "long name keeps the link") {
            EXPECT_TRUE(text.ends_with(link)) << text;
            EXPECT_TRUE(text.starts_with("Welcome \xC3\xA9")) << text;
        }
    }
    // A car id beyond the slots has no name.
    GameState empty("", "", 0, true, Velmora::AC::ServerConfig{});
    EXPECT_EQ(empty.welcomeText(5), "Welcome " + fixed);
}

} // namespace
