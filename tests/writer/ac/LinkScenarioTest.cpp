// The race-server link in situations a league meets every week: a results
// screen between sessions, a writer (re)started in the middle of a session and
// bursts of datagrams. The UDP fetcher runs in this process against the
// simulated race server, a generated game folder and a throwaway database.
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ac/GameState.hpp"
#include "ac/UDPInfoFetcher.hpp"
#include "ac/udp/PacketType.hpp"
#include "db/Connection.hpp"
#include "support/Eventually.hpp"
#include "support/FreePort.hpp"
#include "support/LogCapture.hpp"
#include "support/QueryText.hpp"
#include "support/RaceServerFolder.hpp"
#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"
#include "support/simserver/DemoSession.hpp"
#include "support/simserver/SimServer.hpp"

namespace {

using namespace std::chrono_literals;
using Velmora::AC::GameState;
using Velmora::AC::UDPInfoFetcher;
using Velmora::TestSupport::Bytes;
using Velmora::TestSupport::eventually;
using Velmora::TestSupport::LogCapture;
using Velmora::TestSupport::ServerPacketEncoder;
using Velmora::TestSupport::SimDriver;
using Velmora::TestSupport::SimScript;
using Velmora::TestSupport::SimServer;
using Velmora::TestSupport::TempDir;
using Velmora::TestSupport::TestDatabase;
namespace UDP = Velmora::AC::UDP;

constexpr auto DEADLINE = 30s;
constexpr const char* TRACK = "velmora_square";

UDP::Session sessionOf(std::uint8_t index, std::uint8_t type, const std::string& name)
{
    UDP::Session session;
    session.version = ServerPacketEncoder::PROTOCOL_VERSION;
    session.sessionIndex = index;
    session.currentSessionIndex = index;
    session.sessionCount = 3;
    session.serverName = U"Velmora Link Server";
    session.track = TRACK;
    session.name = name;
    session.type = type;
    session.time = 20;
    session.weather = "3_clear";
    return session;
}

UDP::LapCompleted lapOf(std::uint8_t carId, std::uint32_t lapTime)
{
    UDP::LapCompleted lap;
    lap.carId = carId;
    lap.lapTime = lapTime;
    lap.gripLevel = 0.98f;
    return lap;
}

UDP::CarUpdate updateOf(std::uint8_t carId, float spline)
{
    UDP::CarUpdate update;
    update.carId = carId;
    update.normalizedSplinePos = spline;
    update.velocity = {30.0f, 0.0f, 0.0f};
    return update;
}

// One writer's link at a time: a game state and its UDP fetcher on a thread,
// talking to `sim` through the port in server_cfg.ini.
class LinkScenarioTest : public testing::Test {
protected:
    LinkScenarioTest()
    {
        const std::filesystem::path game =
            Velmora::TestSupport::writeRaceServerFolder(dir, "Velmora link", 8, sim.port(), localPort, TRACK);
        roots = Velmora::Util::ContentRoots(game, dir.path() / "cache");
    }

    ~LinkScenarioTest() override
    {
        sim.stopScript();
        stopWriter();
    }

    static SimServer::Options simOptions(std::uint16_t writerPort)
    {
        SimServer::Options options;
        options.writerPort = writerPort;
        return options;
    }

    // A new writer: a fresh game state and fetcher; `pollInterval` 0 keeps the 3 s default.
    void startWriter(std::chrono::milliseconds pollInterval = 50ms)
    {
        running = true;
        GameState::Settings settings;
        settings.roots = roots;
        settings.eventName = "Velmora link";
        state = std::make_shared<GameState>(settings, Velmora::AC::ServerConfig{});
        fetcher = std::make_unique<UDPInfoFetcher>("127.0.0.1", std::to_string(sim.port()), std::to_string(localPort),
                                                   std::make_unique<Velmora::DB::Connection>(*db.config()), state,
                                                   running, std::nullopt, 500, false, roots);
        if (pollInterval.count() > 0) {
            fetcher->setPollInterval(pollInterval);
        }
        thread = std::thread([this] { fetcher->start(); });
    }

    void stopWriter()
    {
        running = false;
        if (thread.joinable()) {
            thread.join();
        }
    }

    void play(const SimScript& script)
    {
        sim.play(script);
        ASSERT_TRUE(sim.waitScriptDone(DEADLINE));
        ASSERT_EQ(sim.scriptError(), "");
    }

    std::string query(const std::string& sql) { return Velmora::TestSupport::queryText(connection, sql); }

    bool waitForQuery(const std::string& sql, const std::string& expected)
    {
        return eventually([&] { return query(sql) == expected; }, DEADLINE);
    }

    // The stint is saved after its lap: waits for both.
    bool waitForLaps(int laps)
    {
        return waitForQuery("SELECT COUNT(*) FROM `stint_lap`", std::to_string(laps)) &&
               waitForQuery("SELECT SUM(laps) FROM `session_stint`", std::to_string(laps));
    }

    TempDir dir;
    TestDatabase db;
    Velmora::DB::Connection connection{*db.config()};
    std::uint16_t localPort = Velmora::TestSupport::freePort(SOCK_DGRAM);
    SimServer sim{simOptions(localPort)};
    LogCapture log;
    // The race server's folder and the cache, as the writer's start-up hands them on.
    Velmora::Util::ContentRoots roots;
    std::atomic<bool> running = true;
    std::shared_ptr<GameState> state;
    std::unique_ptr<UDPInfoFetcher> fetcher;
    std::thread thread;
    std::vector<SimDriver> drivers = Velmora::TestSupport::DemoSession::drivers(4);
};

TEST_F(LinkScenarioTest, NoSessionIsOpenedWhileTheRaceServerShowsTheResultsOfTheLastOne)
{
    startWriter();
    ASSERT_TRUE(sim.waitForRequest(UDP::REALTIMEPOS_INTERVAL, DEADLINE)) << log.dump();

    SimScript qualifying;
    qualifying.newSession(0ms, sessionOf(1, 2, "Qualify")).connect(50ms, drivers[0]).clientLoaded(60ms, 0);
    qualifying.lapCompleted(100ms, lapOf(0, 91000)).sessionEnd(200ms, "results/qualify.json");
    ASSERT_NO_FATAL_FAILURE(play(qualifying));
    // The results screen: the race server keeps describing the session that
    // has ended, the writer keeps asking (every 50 ms here).
    const std::size_t asked = sim.countRequests(UDP::GET_SESSION_INFO);
    ASSERT_TRUE(sim.waitForRequest(UDP::GET_SESSION_INFO, DEADLINE, asked + 20));

    SimScript race;
    race.newSession(0ms, sessionOf(2, 3, "Race")).lapCompleted(100ms, lapOf(0, 90000));
    ASSERT_NO_FATAL_FAILURE(play(race));
    // Datagrams are handled in order: once the race's lap is stored, so is
    // everything the results screen brought. A session-info reply of the race
    // may overtake the race's new-session packet and open its row first, which
    // is sound; either way each session has one row.
    ASSERT_TRUE(waitForLaps(2)) << log.dump();

    EXPECT_EQ(query("SELECT GROUP_CONCAT(name ORDER BY session_id) FROM `session`"), "Qualify,Race")
        << "no row opened for the qualifying's results";
    EXPECT_EQ(query("SELECT GROUP_CONCAT(laps ORDER BY session_stint_id) FROM `session_stint`"), "1,1")
        << "one stint per session, none without laps";
}

TEST_F(LinkScenarioTest, AWriterStartedMidSessionAsksForEveryDriverAtOnceAndStoresTheirNextLap)
{
    // A practice session with four drivers is running when the writer starts.
    // Its poll cycle is so slow that, during this test, the poll asks about
    // the first car slot only: every other driver is known from the requests
    // sent for every car slot at once when the session is taken over.
    sim.setSession(sessionOf(0, 1, "Practice"));
    for (const SimDriver& driver : drivers) {
        sim.seat(driver);
    }
    startWriter(std::chrono::hours(1));
    ASSERT_TRUE(sim.waitForRequest(UDP::GET_SESSION_INFO, DEADLINE)) << log.dump();

    const std::string stints = "SELECT COUNT(DISTINCT game_car_id) FROM `session_stint`";
    ASSERT_TRUE(waitForQuery(stints, std::to_string(drivers.size()))) << log.dump();
    EXPECT_EQ(sim.countRequests(UDP::GET_SESSION_INFO), 1U) << "one poll cycle so far";

    SimScript laps;
    for (const SimDriver& driver : drivers) {
        laps.lapCompleted(std::chrono::milliseconds(10 * driver.carId), lapOf(driver.carId, 95000 + driver.carId));
    }
    ASSERT_NO_FATAL_FAILURE(play(laps));
    EXPECT_TRUE(waitForLaps(static_cast<int>(drivers.size()))) << log.dump();
    EXPECT_EQ(query("SELECT COUNT(*) FROM `session`"), "1");
}

TEST_F(LinkScenarioTest, ARestartedWriterContinuesTheRunningSessionRow)
{
    startWriter();
    ASSERT_TRUE(sim.waitForRequest(UDP::REALTIMEPOS_INTERVAL, DEADLINE)) << log.dump();
    SimScript start;
    start.newSession(0ms, sessionOf(2, 3, "Race"));
    for (const SimDriver& driver : {drivers[0], drivers[1]}) {
        start.connect(20ms, driver).clientLoaded(30ms, driver.carId).lapCompleted(50ms, lapOf(driver.carId, 92000));
    }
    ASSERT_NO_FATAL_FAILURE(play(start));
    ASSERT_TRUE(waitForLaps(2)) << log.dump();

    // The writer goes away in the middle of the race and a new one starts.
    stopWriter();
    startWriter();
    // Both drivers are found again, in new stints.
    ASSERT_TRUE(waitForQuery("SELECT COUNT(*) FROM `session_stint`", "4")) << log.dump();
    SimScript more;
    more.lapCompleted(0ms, lapOf(0, 91000)).lapCompleted(5ms, lapOf(1, 91500));
    ASSERT_NO_FATAL_FAILURE(play(more));
    ASSERT_TRUE(waitForLaps(4)) << log.dump();

    EXPECT_EQ(query("SELECT COUNT(*) FROM `session`"), "1") << "one race, one row";
    EXPECT_EQ(query("SELECT COUNT(DISTINCT session_id) FROM `session_stint`"), "1");
    EXPECT_EQ(query("SELECT GROUP_CONCAT(laps ORDER BY session_stint_id) FROM `session_stint`"), "1,1,1,1");
    // The first writer's stints end with their last lap.
    EXPECT_EQ(query("SELECT COUNT(*) FROM `session_stint` s WHERE s.finished_at = (SELECT MAX(l.finished_at) FROM "
                    "`stint_lap` l WHERE l.stint_id = s.session_stint_id)"),
              "2");
}

TEST_F(LinkScenarioTest, ABurstOfFourHundredDatagramsWithFiftySessionStartsLosesNothing)
{
    startWriter(std::chrono::hours(1));
    // The first poll ends with its session-info request: the race server has
    // answered the car-info request before it, and that answer (car 0 empty)
    // reaches the writer before the burst, not in the middle of a session
    // where it would disconnect the driver.
    ASSERT_TRUE(sim.waitForRequest(UDP::GET_SESSION_INFO, DEADLINE)) << log.dump();
    // Fifty short sessions of one driver, eight datagrams each, back to back.
    constexpr int SESSIONS = 50;
    const SimDriver& driver = drivers[0];
    std::vector<Bytes> burst;
    for (int i = 0; i < SESSIONS; ++i) {
        const auto session = sessionOf(static_cast<std::uint8_t>(i % 3), static_cast<std::uint8_t>(1 + i % 3),
                                       "Burst " + std::to_string(i));
        burst.push_back(ServerPacketEncoder::newSession(session));
        burst.push_back(ServerPacketEncoder::encode(driver.connectionPacket<UDP::NewConnection>()));
        UDP::ClientLoaded loaded;
        loaded.carId = driver.carId;
        burst.push_back(ServerPacketEncoder::encode(loaded));
        for (const float spline : {0.1f, 0.4f, 0.7f, 0.9f}) {
            burst.push_back(ServerPacketEncoder::encode(updateOf(driver.carId, spline)));
        }
        burst.push_back(ServerPacketEncoder::encode(lapOf(driver.carId, 90000 + static_cast<std::uint32_t>(i))));
    }
    ASSERT_EQ(burst.size(), 400U);
    for (const Bytes& datagram : burst) {
        ASSERT_TRUE(sim.send(datagram));
    }

    ASSERT_TRUE(waitForLaps(SESSIONS)) << log.dump();
    EXPECT_EQ(query("SELECT COUNT(*) FROM `session`"), std::to_string(SESSIONS));
    EXPECT_EQ(query("SELECT COUNT(*) FROM `session_stint` WHERE laps = 1"), std::to_string(SESSIONS));
    ASSERT_TRUE(eventually([&] { return fetcher->counters().handled >= burst.size(); }, DEADLINE));
    EXPECT_EQ(fetcher->counters().failed, 0U);
    EXPECT_EQ(fetcher->counters().dropped, 0U);
    EXPECT_EQ(fetcher->counters().kernelDropped, 0U);
    EXPECT_GT(fetcher->largestQueued(), 1U) << "receiving went on while the sessions were stored";
    EXPECT_EQ(log.countContaining(spdlog::level::info, "UDP receive buffer: "), 1U);

    // The link's figures at shutdown.
    stopWriter();
    EXPECT_EQ(log.countContaining(spdlog::level::info, "Race-server link: received "), 1U) << log.dump();
    EXPECT_EQ(log.countContaining(spdlog::level::info, ", failed 0, foreign 0, dropped 0, queued 0 (lost in the "
                                                       "receive buffer 0)"),
              1U);
}

} // namespace
