// The writer's main sequence while its database goes away for half a minute in
// the middle of a race and comes back on the same port: nothing the race
// server reported meanwhile may be lost. The database server is one of the
// test's own, so stopping it disturbs no other test.
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "VelmoraWriter.hpp"
#include "ac/udp/PacketType.hpp"
#include "db/Connection.hpp"
#include "support/ConfigFixture.hpp"
#include "support/Eventually.hpp"
#include "support/FreePort.hpp"
#include "support/LogCapture.hpp"
#include "support/PrivateDatabaseServer.hpp"
#include "support/QueryText.hpp"
#include "support/RaceServerFolder.hpp"
#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"
#include "support/simserver/DemoSession.hpp"
#include "support/simserver/SimCircuit.hpp"
#include "support/simserver/SimServer.hpp"

namespace {

using namespace std::chrono_literals;
using Velmora::AC::VelmoraWriter;
using Velmora::TestSupport::eventually;
using Velmora::TestSupport::freePort;
using Velmora::TestSupport::LogCapture;
using Velmora::TestSupport::PrivateDatabaseServer;
using Velmora::TestSupport::ScopedConfig;
using Velmora::TestSupport::ServerPacketEncoder;
using Velmora::TestSupport::SimDriver;
using Velmora::TestSupport::SimScript;
using Velmora::TestSupport::SimServer;
using Velmora::TestSupport::TempDir;
using Velmora::TestSupport::TestDatabase;
using Velmora::TestSupport::tomlString;
namespace UDP = Velmora::AC::UDP;

constexpr auto DEADLINE = 60s;
constexpr auto OUTAGE = 30s;
constexpr auto LAP_EVERY = 2s;
constexpr int CARS = 4;
constexpr const char* TRACK = "velmora_square";

SimServer::Options simOptions(std::uint16_t writerPort)
{
    SimServer::Options options;
    options.writerPort = writerPort;
    return options;
}

class DatabaseOutageTest : public testing::Test {
protected:
    DatabaseOutageTest() { configure(""); }

    // The test's configuration with `extra` lines.
    void configure(const std::string& extra)
    {
        const std::filesystem::path game =
            Velmora::TestSupport::writeRaceServerFolder(dir, "Velmora outage", 8, sim.port(), udpLocalPort, TRACK);
        // Sectors and tyres would come as ACSM packets: no session log to read.
        config.reset();
        config = std::make_unique<ScopedConfig>(
            "game.path = " + tomlString(game.string()) + "\napp.server.cache.path = " +
            tomlString((dir.path() / "cache").string()) +
            "\nac.server.event.name = \"Velmora outage\"\nac.server.udp.use.acsm.udp = true\n"
            "writer.http.host = \"127.0.0.1\"\nwriter.http.port = " +
            std::to_string(freePort(SOCK_STREAM)) + "\n" + extra + db.configToml());
    }

    // Starts the main sequence and a race in which every car has driven `laps` laps, all stored.
    void startRace(int laps)
    {
        const auto settings = VelmoraWriter::readStartupSettings();
        done = std::async(std::launch::async, [this, settings] { writer.runMainSequence(settings); });
        ASSERT_TRUE(sim.waitForRequest(UDP::REALTIMEPOS_INTERVAL, DEADLINE)) << log.dump();

        UDP::Session race;
        race.version = ServerPacketEncoder::PROTOCOL_VERSION;
        race.serverName = U"Velmora Outage Server";
        race.track = TRACK;
        race.name = "Race";
        race.type = 3;
        race.time = 60;
        race.weather = "3_clear";
        SimScript start;
        start.newSession(0ms, race);
        for (const SimDriver& driver : drivers) {
            start.connect(50ms, driver).clientLoaded(60ms, driver.carId);
        }
        ASSERT_NO_FATAL_FAILURE(play(start));
        ASSERT_NO_FATAL_FAILURE(play(driving(laps)));
        ASSERT_TRUE(eventually(
            [&] { return query("SELECT COUNT(*) FROM `stint_lap`") == std::to_string(laps * CARS); }, DEADLINE))
            << log.dump();
    }

    ~DatabaseOutageTest() override
    {
        sim.stopScript();
        writer.stop();
        if (done.valid()) {
            done.wait();
        }
    }

    // Every car completes a lap every LAP_EVERY (cars a little apart) and
    // reports its position ten times a second, for `laps` laps.
    SimScript driving(int laps) const
    {
        SimScript script;
        const Velmora::TestSupport::SimCircuit circuit;
        const auto end = LAP_EVERY * laps;
        for (auto t = 0ms; t < end; t += 100ms) {
            for (const SimDriver& driver : drivers) {
                const float spline = static_cast<float>((t % LAP_EVERY).count()) / static_cast<float>(
                                                                                        std::chrono::milliseconds(LAP_EVERY).count());
                script.carUpdate(t, circuit.carUpdate(driver.carId, spline, 40.0f));
            }
        }
        for (int lap = 1; lap <= laps; ++lap) {
            for (const SimDriver& driver : drivers) {
                UDP::LapCompleted packet;
                packet.carId = driver.carId;
                packet.lapTime = 90000 + driver.carId;
                packet.gripLevel = 0.98f;
                // The race server's standings: the laps the car has completed.
                UDP::CarLap standing;
                standing.carId = driver.carId;
                standing.laps = static_cast<std::uint16_t>(lap);
                packet.cars = {standing};
                packet.carCount = 1;
                script.lapCompleted(LAP_EVERY * lap - 50ms + std::chrono::milliseconds(10 * driver.carId), packet);
            }
        }
        return script;
    }

    void play(const SimScript& script)
    {
        sim.play(script);
        ASSERT_TRUE(sim.waitScriptDone(DEADLINE + OUTAGE));
        ASSERT_EQ(sim.scriptError(), "");
    }

    std::string query(const std::string& sql)
    {
        Velmora::DB::Connection connection(*db.config());
        return Velmora::TestSupport::queryText(connection, sql);
    }

    TempDir dir;
    PrivateDatabaseServer server{dir.path() / "db"};
    TestDatabase db{server.settings(), true};
    std::uint16_t udpLocalPort = freePort(SOCK_DGRAM);
    SimServer sim{simOptions(udpLocalPort)};
    LogCapture log;
    std::unique_ptr<ScopedConfig> config;
    VelmoraWriter writer;
    std::future<void> done;
    std::vector<SimDriver> drivers = Velmora::TestSupport::DemoSession::drivers(CARS);
};

TEST_F(DatabaseOutageTest, EveryLapDrivenWhileTheDatabaseIsDownIsStoredOnceItIsBack)
{
    ASSERT_NO_FATAL_FAILURE(startRace(2));

    // The database goes away for half a minute while the race goes on.
    server.pause();
    const auto outageEnds = std::chrono::steady_clock::now() + OUTAGE;
    const int lapsInOutage = static_cast<int>(OUTAGE / LAP_EVERY) - 1;
    sim.play(driving(lapsInOutage));
    std::this_thread::sleep_until(outageEnds);
    ASSERT_TRUE(sim.waitScriptDone(DEADLINE));
    server.resume();
    ASSERT_NO_FATAL_FAILURE(play(driving(2)));

    const int laps = CARS * (2 + lapsInOutage + 2);
    ASSERT_TRUE(eventually(
        [&] {
            return query("SELECT COUNT(*) FROM `stint_lap`") == std::to_string(laps) &&
                   query("SELECT SUM(laps) FROM `session_stint`") == std::to_string(laps);
        },
        DEADLINE))
        << log.dump();
    EXPECT_EQ(query("SELECT COUNT(*) FROM `session_stint` s WHERE s.laps <> (SELECT COUNT(*) FROM `stint_lap` l "
                    "WHERE l.stint_id = s.session_stint_id)"),
              "0");
    EXPECT_EQ(query("SELECT COUNT(*) FROM `session`"), "1");
    EXPECT_EQ(query("SELECT COUNT(*) FROM `session_stint`"), std::to_string(CARS));
    EXPECT_GE(log.countContaining(spdlog::level::warn, "Lost the database connection"), 1U) << log.dump();
    EXPECT_GE(log.countContaining(spdlog::level::info, "Reconnected to the database"), 1U);
    EXPECT_EQ(writer.linkCounts().dropped, 0U);
    EXPECT_EQ(writer.linkCounts().failed, 0U) << log.dump();

    writer.stop();
    ASSERT_EQ(done.wait_for(DEADLINE), std::future_status::ready);
    done.get();
}

// A stop (SIGTERM, say) while the database is away: receiving ends, and what
// was received waits for the database for the drain time. Back within it,
// every lap is stored; still away after it, what is lost is counted in the log.
struct StopCase {
    const char* label;
    std::chrono::milliseconds drain;
    bool databaseReturns;
};

class StopDuringOutageTest : public DatabaseOutageTest, public testing::WithParamInterface<StopCase> {};

TEST_P(StopDuringOutageTest, WritesTheQueueForTheDrainTime)
{
    const StopCase& c = GetParam();
    configure("writer.shutdown.drain.timeout.ms = " + std::to_string(c.drain.count()) + "\n");
    ASSERT_NO_FATAL_FAILURE(startRace(1));

    server.pause();
    constexpr int LAPS_IN_OUTAGE = 2;
    ASSERT_NO_FATAL_FAILURE(play(driving(LAPS_IN_OUTAGE)));
    ASSERT_TRUE(eventually([&] { return writer.linkCounts().queued > 0; }, DEADLINE)) << log.dump();
    writer.stop();
    if (c.databaseReturns) {
        // Away a little longer, then back within the drain time.
        std::this_thread::sleep_for(2s);
        server.resume();
    }
    ASSERT_EQ(done.wait_for(DEADLINE + c.drain), std::future_status::ready) << log.dump();
    done.get();
    EXPECT_EQ(log.countContaining(spdlog::level::info, "Stopping: no more datagrams are received"), 1U)
        << log.dump();
    EXPECT_GE(log.countContaining(spdlog::level::info, "Race-server link: received"), 1U);

    if (c.databaseReturns) {
        EXPECT_EQ(query("SELECT COUNT(*) FROM `stint_lap`"), std::to_string((1 + LAPS_IN_OUTAGE) * CARS));
        EXPECT_EQ(query("SELECT SUM(laps) FROM `session_stint`"), std::to_string((1 + LAPS_IN_OUTAGE) * CARS));
        EXPECT_EQ(writer.linkCounts().queued, 0U);
        EXPECT_EQ(log.countContaining(spdlog::level::err, "could not be written"), 0U) << log.dump();
    } else {
        EXPECT_EQ(log.countContaining(spdlog::level::err, "could not be written to the database within"), 1U)
            << log.dump();
        server.resume();
        EXPECT_EQ(query("SELECT COUNT(*) FROM `stint_lap`"), std::to_string(CARS));
        // The next line names the laps lost among them, which were none of the car updates.
        const std::string lost = std::to_string(LAPS_IN_OUTAGE * CARS) + " completed laps, ";
        EXPECT_EQ(log.countContaining(spdlog::level::err, "Among the datagrams not written: " + lost), 1U)
            << log.dump();
        EXPECT_EQ(log.countContaining(spdlog::level::err, " car updates"), 1U) << log.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Outages, StopDuringOutageTest,
                         testing::Values(StopCase{"DatabaseBackInTime", 60s, true},
                                         StopCase{"DrainTimeRunsOut", 1s, false}),
                         [](const testing::TestParamInfo<StopCase>& info) { return info.param.label; });

} // namespace
