// The whole writer as it runs beside a race server: the built program with a
// generated game folder, a throwaway database and the simulated race server,
// one race session from the first join to the session end, checked in the
// database rows, the telemetry blobs and what a live leaderboard client gets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ac/udp/PacketType.hpp"
#include "db/Connection.hpp"
#include "db/Statement.hpp"
#include "model/SessionFeed.hpp"
#include "support/ConfigFixture.hpp"
#include "support/Eventually.hpp"
#include "support/FreePort.hpp"
#include "support/PositionalReading.hpp"
#include "support/QueryText.hpp"
#include "support/SquareTrack.hpp"
#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"
#include "support/simserver/DemoSession.hpp"
#include "support/simserver/SimCircuit.hpp"
#include "support/simserver/SimServer.hpp"
#include "writer/e2e/LiveClient.hpp"
#include "support/ChildProcess.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace UDP = Velmora::AC::UDP;
namespace Wire = Velmora::TestSupport::LeaderBoardWire;
using Velmora::DB::Connection;
using Velmora::DB::Statement;
using Velmora::Model::SessionFeed;
using Velmora::TestSupport::Bytes;
using Velmora::TestSupport::countOf;
using Velmora::TestSupport::eventually;
using Velmora::TestSupport::LiveClient;
using Velmora::TestSupport::queryText;
using Velmora::TestSupport::ServerPacketEncoder;
using Velmora::TestSupport::SimCircuit;
using Velmora::TestSupport::SimDriver;
using Velmora::TestSupport::SimScript;
using Velmora::TestSupport::SimServer;
using Velmora::TestSupport::TempDir;
using Velmora::TestSupport::TestDatabase;
using Velmora::TestSupport::tomlString;
using Velmora::TestSupport::ChildProcess;

// Generous for a loaded two-core machine; every wait ends as soon as its condition holds.
constexpr auto DEADLINE = 30s;
// Three cars in the generated session; it sizes the driver list, every per-car loop, the expected
// stint, user and leaderboard row counts, and the sector-log wait in driveLap.
constexpr int CARS = 3;
constexpr int LAPS = 2;
// Each car sends this many position updates per lap, 20 ms apart in the script, and every clean
// lap's telemetry blob must hold exactly one sample per update.
constexpr int UPDATES_PER_LAP = 12;
// Written to server_cfg.ini as the server's slot count; at the end of the test every GET_CAR_INFO
// request must name a car id below it, so 0 to 3 here.
constexpr int MAX_CLIENTS = 4;
constexpr int TRACK_LENGTH = 1600; // the generated square's racing line
const std::string TRACK = "velmora_square";
const std::string EVENT_NAME = "Velmora end-to-end";
// Handed to the race server's session-end packet, and the writer must then log this same path in
// its summary line.
const std::string RESULT_FILE = "results/velmora_e2e_race.json";
// The writer copies images without looking inside them.
const std::string IMAGE = "\x89PNG stand-in";

// Lap times in ms by lap and car. Car 1's and car 2's second laps are spoilt
// by their collision; cars 0 and 1 take the chequered flag at the end of lap 2.
constexpr std::int32_t LAP_TIMES[LAPS][CARS] = {{92000, 93000, 94000}, {91000, 90500, 95000}};
// Which laps the writer should count as valid: the two spoilt by the collision are not, so car 0
// has 2 valid laps and cars 1 and 2 have 1 each.
constexpr bool CLEAN[LAPS][CARS] = {{true, true, true}, {true, false, false}};
// Sets hasFinished on each car's last lap packet; car 2 never finishes, so its stint stays
// unfinished and the writer logs the missing flag once for it.
constexpr bool CHEQUERED[CARS] = {true, true, false};

// First sector is 33% of the lap, rounded; for 92000 ms that is 30360 ms.
std::int32_t sector1(std::int32_t lapTime)
{
    return static_cast<std::int32_t>(std::lround(lapTime * 0.33));
}
// Second sector is 34% of the lap; for 92000 ms that is 31280, leaving 30360 for the third, so the
// three always sum to the lap time exactly.
std::int32_t sector2(std::int32_t lapTime)
{
    return static_cast<std::int32_t>(std::lround(lapTime * 0.34));
}
// Spreads the updates evenly from 0.02 to 0.98 of the lap: update 0 gives 0.02, update 11 gives
// 0.98, in steps of 0.96/11.
float splineAt(int update)
{
    return 0.02f + 0.96f * static_cast<float>(update) / static_cast<float>(UPDATES_PER_LAP - 1);
}
// The constant speed that covers the track in the lap time: 1600 m in 92 s is about 17.4 m/s,
// about 62.6 km/h.
float speedMetresPerSecond(std::int32_t lapTime)
{
    return static_cast<float>(TRACK_LENGTH) / (static_cast<float>(lapTime) / 1000.0f);
}

// The session packet the race server announces at the first join; checkRecordedSession expects its
// name, lap count, weather and server name back in the session and event rows.
UDP::Session raceSession()
{
    UDP::Session s;
    s.version = ServerPacketEncoder::PROTOCOL_VERSION;
    s.sessionCount = 1;
    s.serverName = U"Velmora End-to-End Server";
    s.track = TRACK;
    s.name = "Race";
    s.type = 3;
    s.laps = LAPS;
    s.waitTime = 60;
    s.ambientTemp = 21;
    s.roadTemp = 29;
    s.weather = "3_clear";
    return s;
}

// Builds car `car`'s lap-completed packet with every car's lap count. Cars complete in id order,
// so cars up to and including `car` are one lap further: for lap 0 and car 1, cars 0 and 1 show 1
// lap and car 2 shows 0.
UDP::LapCompleted lapPacket(int lap, int car)
{
    UDP::LapCompleted packet;
    packet.carId = static_cast<std::uint8_t>(car);
    packet.lapTime = static_cast<std::uint32_t>(LAP_TIMES[lap][car]);
    // Grip rises by 0.01 per lap, 0.97 then 0.98, which checkLaps reads back within 1e-5.
    packet.gripLevel = 0.97f + 0.01f * static_cast<float>(lap);
    for (int other = 0; other < CARS; ++other) {
        UDP::CarLap row;
        row.carId = static_cast<std::uint8_t>(other);
        row.laps = static_cast<std::uint16_t>(other <= car ? lap + 1 : lap);
        // Only the reporting car's own row can carry the flag, and only on the final lap for a car
        // marked in CHEQUERED.
        row.hasFinished = other == car && lap == LAPS - 1 && CHEQUERED[car];
        packet.cars.push_back(row);
    }
    packet.carCount = static_cast<std::uint8_t>(packet.cars.size());
    return packet;
}

// A collision event: NO_OTHER_CAR as the other car makes it a collision with the environment, any
// other id a car-to-car collision. All are placed at the circuit's halfway point.
UDP::ClientEvent collision(std::uint8_t car, std::uint8_t other, float speed)
{
    UDP::ClientEvent event;
    event.eventType = other == UDP::ClientEvent::NO_OTHER_CAR ? UDP::ClientEvent::COLLISION_WITH_ENV
                                                              : UDP::ClientEvent::COLLISION_WITH_CAR;
    event.carId = car;
    event.otherCarId = other;
    event.impactSpeed = speed;
    event.worldPosition = SimCircuit().position(0.5f);
    return event;
}

// One row of a query as texts, by column name.
using Record = std::map<std::string, std::string>;

// Runs once per sector source: the parameter is true when sectors and tyre changes arrive as ACSM
// UDP packets, false when they are written to the race server's session log.
class WriterEndToEndTest : public testing::TestWithParam<bool> {
protected:
    // Members initialise in declaration order, so dir exists before work and game are derived from
    // it, and udpPort is picked before sim is built from it. The game folder and config are
    // written here, before startWriter runs the program.
    WriterEndToEndTest()
        : work(fs::canonical(dir.path()))
        , game(work / "game")
        , udpPort(Velmora::TestSupport::freePort(SOCK_DGRAM))
        , wsPort(Velmora::TestSupport::freePort(SOCK_STREAM))
        , sim(simOptions(udpPort))
        , drivers(Velmora::TestSupport::DemoSession::drivers(CARS))
    {
        writeGameFolder();
        fs::create_directories(work / "data");
        // The writer's data/migration under the work folder links to the source tree's migration
        // files.
        fs::create_directory_symlink(fs::path(VELMORA_SOURCE_DIR) / "data" / "migration", work / "data" / "migration");
        dir.write("config.toml", configToml());
        // A separate connection the test uses for its own reads while the writer runs.
        query = std::make_unique<Connection>(*db.config());
    }

    bool acsm() const { return GetParam(); }

    // Tells the simulated server which UDP port the writer listens on, so its packets go there.
    static SimServer::Options simOptions(std::uint16_t writerPort)
    {
        SimServer::Options options;
        options.writerPort = writerPort;
        return options;
    }

    // server_cfg.ini names the simulator's port as the plugin's local port and the writer's port
    // as the plugin address, so each side finds the other through the game folder.
    void writeGameFolder() const
    {
        dir.write("game/cfg/server_cfg.ini",
                  "[SERVER]\nNAME=Velmora e2e\nMAX_CLIENTS=" + std::to_string(MAX_CLIENTS) +
                      "\nUDP_PLUGIN_LOCAL_PORT=" + std::to_string(sim.port()) +
                      "\nUDP_PLUGIN_ADDRESS=127.0.0.1:" + std::to_string(udpPort) + "\n\n[RACE]\nNAME=Race\nLAPS=" +
                      std::to_string(LAPS) + "\n");
        // The generated square track; its 1600 m racing line is the length later checked in
        // track_config and in the telemetry header.
        Velmora::TestSupport::SquareTrack().writeInto(game, TRACK, "");
        dir.write("game/content/cars/velmora_gt/ui/ui_car.json",
                  R"({"name": "Velmora GT", "brand": "Velmora", "class": "GT3"})");
        for (const char* image : {"tracks/velmora_square/ui/outline.png", "tracks/velmora_square/ui/preview.png",
                                  "cars/velmora_gt/ui/badge.png"}) {
            dir.write(fs::path("game/content") / image, IMAGE);
        }
        // The session log directory exists before the writer starts; in the log mode the simulator
        // opens its log there only later.
        fs::create_directories(game / "logs" / "session");
    }

    // The 200 ms leaderboard broadcast interval keeps live messages coming well within DEADLINE;
    // chat is shown in the feed so the chat entry reaches the database and the live client.
    std::string configToml() const
    {
        return "game.path = " + tomlString(game.string()) +
               "\nlog.target = \"console\"\nlog.level = \"debug\"\n"
               "app.server.cache.path = " + tomlString((work / "cache").string()) +
               "\napp.live.session.feed.show.chat = true\n"
               "ac.server.host = \"127.0.0.1\"\nac.server.event.name = " + tomlString(EVENT_NAME) +
               "\nac.server.udp.use.acsm.udp = " + (acsm() ? "true" : "false") +
               "\nwriter.http.host = \"127.0.0.1\"\nwriter.http.port = " + std::to_string(wsPort) +
               "\nwriter.http.leaderboard.broadcast.interval.ms = 200\n" + db.configToml();
    }

    // --- the writer and what it says -----------------------------------------

    void startWriter()
    {
        // The writer gets the config path as its only argument; everything it prints is collected
        // for output() and for the log-line checks.
        writer = std::make_unique<ChildProcess>(VELMORA_WRITER_BINARY,
                                                std::vector<std::string>{(work / "config.toml").string()}, work,
                                                work / "writer.out");
        // The poll thread's first requests: the link is up.
        ASSERT_TRUE(sim.waitForRequest(UDP::REALTIMEPOS_INTERVAL, DEADLINE)) << output();
        // With ACSM packets the link is only complete once the writer has asked for the enhanced
        // UDP stream; otherwise the log reader thread must be running before the session log is
        // opened.
        if (acsm()) {
            ASSERT_TRUE(sim.waitForRequest(UDP::ACSM_ENHANCED_UDP, DEADLINE)) << output();
        } else {
            // A log written after the reader started, as the race server's is.
            waitForOutput("Starting LogInfoFetcher thread...");
            sim.openSessionLog(game);
        }
        live = std::make_unique<LiveClient>(wsPort, DEADLINE);
        // Waits for either outcome first, then asserts a connection, so a failure shows the
        // client's error and the writer's output rather than a bare time-out.
        ASSERT_TRUE(eventually([&] { return live->connected() || !live->error().empty(); }, DEADLINE));
        ASSERT_TRUE(live->connected()) << live->error() << "\n" << output();
    }

    // Empty before startWriter, so waits that read it before then simply see nothing.
    std::string output() const { return writer ? writer->output() : std::string(); }

    // Counts occurrences in the whole output so far, so a count must include earlier matches of
    // the same text.
    void waitForOutput(const std::string& text, std::size_t count = 1)
    {
        ASSERT_TRUE(eventually([&] { return countOf(output(), text) >= count; }, DEADLINE))
            << "waiting for " << count << " x \"" << text << "\"\n" << output();
    }

    // --- the race server's side ------------------------------------------------

    void play(const SimScript& script)
    {
        // A script counts as played only when the simulator reports it done with no script error.
        sim.play(script);
        ASSERT_TRUE(sim.waitScriptDone(DEADLINE));
        ASSERT_EQ(sim.scriptError(), "");
    }

    // The same tyre change sent either as an ACSM packet or as a session-log line, matching the
    // test's sector source.
    void tyres(SimScript& script, std::chrono::milliseconds at, const SimDriver& driver, const std::string& compound)
    {
        if (acsm()) {
            UDP::ACSMTyreChanged packet;
            packet.carId = driver.carId;
            packet.tyre = compound;
            script.tyreChanged(at, packet);
        } else {
            script.logTyreChange(at, driver.carId, driver.name, compound);
        }
    }

    // The cars drive lap `lap` round the loop, with the second lap's incidents,
    // and report their first two sectors (the ACSM extension reports all three).
    SimScript drivingScript(int lap)
    {
        SimScript script;
        const SimCircuit circuit;
        // Lap index 1 is the second lap: car 1 goes to hards at its start, the chat and the
        // collisions come mid-lap, between the updates at 100 and 160 ms.
        if (lap == 1) {
            tyres(script, 0ms, drivers[1], "H");
            script.chat(5ms, 0, "Good race everyone");
            // Both cars report the same collision: one feed entry.
            script.clientEvent(100ms, collision(1, 2, 30.0f));
            script.clientEvent(110ms, collision(2, 1, 30.0f));
            script.clientEvent(150ms, collision(2, UDP::ClientEvent::NO_OTHER_CAR, 41.0f));
        }
        for (int update = 0; update < UPDATES_PER_LAP; ++update) {
            for (int car = 0; car < CARS; ++car) {
                script.carUpdate(std::chrono::milliseconds(20 * update),
                                 circuit.carUpdate(static_cast<std::uint8_t>(car), splineAt(update),
                                                   speedMetresPerSecond(LAP_TIMES[lap][car])));
            }
        }
        // 240 ms, right after the last update at 220 ms, so the sectors follow the whole lap.
        const auto sectorsAt = std::chrono::milliseconds(20 * UPDATES_PER_LAP);
        for (int car = 0; car < CARS; ++car) {
            const std::int32_t time = LAP_TIMES[lap][car];
            const std::int32_t sectors[3] = {sector1(time), sector2(time), time - sector1(time) - sector2(time)};
            // The session log carries only two splits; the stored third sector is still expected
            // to be the lap time less the first two, as checkLaps shows.
            for (int split = 0; split < (acsm() ? 3 : 2); ++split) {
                if (acsm()) {
                    UDP::ACSMSectorCompleted packet;
                    packet.carId = static_cast<std::uint8_t>(car);
                    packet.sector = static_cast<std::uint8_t>(split);
                    packet.time = static_cast<std::uint32_t>(sectors[split]);
                    script.sectorCompleted(sectorsAt, packet);
                } else {
                    script.logSectorTime(sectorsAt, static_cast<std::uint8_t>(car), split, sectors[split]);
                }
            }
        }
        return script;
    }

    // Plays one lap, then its completions, then waits until the laps and the stint totals are in
    // the database before the next step.
    void driveLap(int lap)
    {
        ASSERT_NO_FATAL_FAILURE(play(drivingScript(lap)));
        // Sector times read from the session log arrive on another thread:
        // complete the laps only once every one of them is in.
        const int splitsPerLap = acsm() ? 3 : 2;
        // The target is cumulative over laps: in the log mode 6 lines after lap 0 and 12 after lap
        // 1; with ACSM packets 9 and 18.
        ASSERT_NO_FATAL_FAILURE(waitForOutput("Sector Times for ", static_cast<std::size_t>(CARS * splitsPerLap * (lap + 1))));
        SimScript completions;
        for (int car = 0; car < CARS; ++car) {
            // Completions go out 1 ms apart in car order, which is the order lapPacket's lap
            // counts assume.
            completions.lapCompleted(std::chrono::milliseconds(car), lapPacket(lap, car));
        }
        ASSERT_NO_FATAL_FAILURE(play(completions));
        // The stint is saved after its lap: wait for both.
        const std::string laps = std::to_string(CARS * (lap + 1));
        // After lap 0 both must read "3", after lap 1 "6"; checking the stint sum as well waits
        // for the stint update that follows each lap.
        ASSERT_TRUE(eventually(
            [&] {
                return queryText(*query, "SELECT COUNT(*) FROM `stint_lap`") == laps &&
                       queryText(*query, "SELECT SUM(laps) FROM `session_stint`") == laps;
            },
            DEADLINE))
            << output();
    }

    // Datagrams the writer must survive: cut short, for a car that has no
    // slot, of an unknown type, and from a host that is not the race server.
    void sendBadDatagrams()
    {
        // A lap-completed type byte with one byte of body, too short to decode; the writer must
        // log it and go on.
        ASSERT_TRUE(sim.send(Bytes{UDP::LAP_COMPLETED, 0x01}));
        UDP::LapCompleted noSuchCar = lapPacket(0, 0);
        noSuchCar.carId = 200;
        ASSERT_TRUE(sim.send(ServerPacketEncoder::encode(noSuchCar)));
        // A type byte with no handler, followed by some payload.
        ASSERT_TRUE(sim.send(Bytes{99, 1, 2, 3}));
        sendFromOtherHost(ServerPacketEncoder::encode(lapPacket(0, 0)));

        // Each bad datagram has its own log line; the test waits for all four before the second
        // lap shows recording continues.
        waitForOutput("Cannot handle packet of type: 73, size: 2, error: ");
        waitForOutput("Ignoring lap completed for car 200: no such car slot");
        waitForOutput("No handler for packet type: 99 ");
        waitForOutput("Dropped datagram from 127.0.0.2: only the race server at 127.0.0.1 is listened to");
    }

    void sendFromOtherHost(const Bytes& datagram) const
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(udpPort);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        // The send counts only if the bind works and the whole datagram goes out in one call.
        const bool sent = ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                          ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                                   sizeof to) == static_cast<ssize_t>(datagram.size());
        ::close(fd);
        ASSERT_TRUE(sent) << std::strerror(errno);
    }

    // --- the database ----------------------------------------------------------

    long long count(const std::string& table, const std::string& where = "1=1")
    {
        // COUNT(*) under an optional WHERE clause, parsed to a number; with no clause every row
        // counts.
        return std::stoll(queryText(*query, "SELECT COUNT(*) FROM `" + table + "` WHERE " + where));
    }

    // Runs a SELECT and keys each value by its column text. The names come from splitting
    // `columns` at commas with no trimming, so the list must have no spaces; "a,b" gives "a" and
    // "b".
    std::vector<Record> rows(const std::string& columns, const std::string& rest)
    {
        std::vector<std::string> names;
        // The bound includes the end so the last name, after the final comma, is taken; at then
        // passes the size and the loop stops.
        for (std::size_t at = 0; at <= columns.size();) {
            const std::size_t comma = std::min(columns.find(',', at), columns.size());
            names.push_back(columns.substr(at, comma - at));
            at = comma + 1;
        }
        std::vector<Record> out;
        const Statement select("SELECT " + columns + " " + rest);
        for (const auto& row : Velmora::TestSupport::rawRows(select, *query, names.size())) {
            Record record;
            for (std::size_t i = 0; i < names.size(); ++i) {
                // SQL NULL becomes the text "NULL", which is how the best_lap_id check expresses a
                // stint with no best lap.
                record[names[i]] = row.isNull(i) ? "NULL" : row.text(i, true);
            }
            out.push_back(record);
        }
        return out;
    }

    // --- the checks ------------------------------------------------------------

    void checkRecordedSession();
    void checkLaps(const std::vector<Record>& stints);
    void checkTelemetry();
    void checkFeedsAndLiveClient(const std::vector<Record>& stints);
    void checkSessionEnd();

    // Members are destroyed in reverse order, so live, writer and query go before sim, db and dir.
    TempDir dir;
    fs::path work;
    fs::path game;
    std::uint16_t udpPort;
    std::uint16_t wsPort;
    TestDatabase db;
    SimServer sim;
    std::vector<SimDriver> drivers;
    std::unique_ptr<Connection> query;
    std::unique_ptr<ChildProcess> writer;
    std::unique_ptr<LiveClient> live;
    // Empty until checkRecordedSession reads it from the single session row.
    std::string sessionId;
};

void WriterEndToEndTest::checkRecordedSession()
{
    const auto tracks = rows("track_config_id,track_name,config_name,length", "FROM `track_config`");
    ASSERT_EQ(tracks.size(), 1U);
    EXPECT_EQ(tracks[0].at("track_name"), TRACK);
    EXPECT_EQ(tracks[0].at("length"), std::to_string(TRACK_LENGTH));

    const auto events = rows("event_id,name,server_name,track_config_id,team_event", "FROM `event`");
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].at("name"), EVENT_NAME);
    EXPECT_EQ(events[0].at("server_name"), "Velmora End-to-End Server");
    EXPECT_EQ(events[0].at("track_config_id"), tracks[0].at("track_config_id"));
    EXPECT_EQ(events[0].at("team_event"), "0");

    const auto sessions =
        rows("session_id,event_id,type,name,laps,weather,is_finished,http_port,race_server", "FROM `session`");
    ASSERT_EQ(sessions.size(), 1U);
    // Every later query and check for this session uses this id.
    sessionId = sessions[0].at("session_id");
    EXPECT_EQ(sessions[0].at("event_id"), events[0].at("event_id"));
    EXPECT_EQ(sessions[0].at("type"), "2"); // race
    EXPECT_EQ(sessions[0].at("name"), "Race");
    EXPECT_EQ(sessions[0].at("laps"), std::to_string(LAPS));
    EXPECT_EQ(sessions[0].at("weather"), "3_clear");
    EXPECT_EQ(sessions[0].at("is_finished"), "0");
    EXPECT_EQ(sessions[0].at("http_port"), std::to_string(wsPort));
    // The race server it was recorded from: its name and its plugin address.
    EXPECT_EQ(sessions[0].at("race_server"), "Velmora e2e@127.0.0.1:" + std::to_string(sim.port()));

    // The first session on the layout filled the cache.
    const fs::path cache = work / "cache";
    // The writer copies the UI images byte for byte into its cache, so the read-back must equal
    // what was written into the game folder.
    EXPECT_EQ(Velmora::TestSupport::readFile(cache / "cars" / "badge_velmora_gt.png"), IMAGE);
    EXPECT_EQ(Velmora::TestSupport::readFile(cache / "tracks" / ("preview_" + TRACK + "_.png")), IMAGE);
    EXPECT_TRUE(fs::is_regular_file(cache / "tracks" / ("pit_boundary_" + TRACK + "_.pb")));
    EXPECT_TRUE(fs::is_regular_file(cache / "live-track-maps" / ("map_" + TRACK + "_.svg")));

    // Users are paired with drivers by index, so this holds only while the driver list is in
    // steam64 id order.
    const auto users = rows("name,steam64_id", "FROM `user` ORDER BY steam64_id");
    ASSERT_EQ(users.size(), static_cast<std::size_t>(CARS));
    for (int car = 0; car < CARS; ++car) {
        EXPECT_EQ(users[car].at("name"), drivers[car].name);
        EXPECT_EQ(users[car].at("steam64_id"), drivers[car].guid);
    }
    const auto cars = rows("name,display_name,manufacturer,car_class", "FROM `car`");
    ASSERT_EQ(cars.size(), 1U);
    EXPECT_EQ(cars[0].at("name"), "velmora_gt");
    EXPECT_EQ(cars[0].at("display_name"), "Velmora GT");
    EXPECT_EQ(cars[0].at("manufacturer"), "Velmora");
    EXPECT_EQ(cars[0].at("car_class"), "GT3");
}

// Expects the stints in game car id order, so stints[car] is car `car`'s stint with two lap rows
// each.
void WriterEndToEndTest::checkLaps(const std::vector<Record>& stints)
{
    ASSERT_EQ(stints.size(), static_cast<std::size_t>(CARS));
    for (int car = 0; car < CARS; ++car) {
        SCOPED_TRACE("car " + std::to_string(car));
        const Record& stint = stints[car];
        EXPECT_EQ(stint.at("session_id"), sessionId);
        EXPECT_EQ(stint.at("laps"), std::to_string(LAPS));
        const auto laps = rows("stint_lap_id,sector_1,sector_2,sector_3,grip,tyre,time,cuts,crashes,car_crashes,"
                               "avg_speed,finished_at",
                               "FROM `stint_lap` WHERE stint_id = " + stint.at("session_stint_id") +
                                   " ORDER BY stint_lap_id");
        ASSERT_EQ(laps.size(), static_cast<std::size_t>(LAPS));
        int valid = 0;
        std::string bestLapId = "NULL";
        std::int32_t best = 0;
        for (int lap = 0; lap < LAPS; ++lap) {
            SCOPED_TRACE("lap " + std::to_string(lap));
            const Record& row = laps[lap];
            const std::int32_t time = LAP_TIMES[lap][car];
            EXPECT_EQ(row.at("time"), std::to_string(time));
            EXPECT_EQ(row.at("sector_1"), std::to_string(sector1(time)));
            EXPECT_EQ(row.at("sector_2"), std::to_string(sector2(time)));
            EXPECT_EQ(row.at("sector_3"), std::to_string(time - sector1(time) - sector2(time)));
            EXPECT_NEAR(std::stod(row.at("grip")), 0.97 + 0.01 * lap, 1e-5);
            // A lap keeps the compound it started on: car 1 changed to hards during lap 2.
            EXPECT_EQ(row.at("tyre"), "M");
            EXPECT_EQ(row.at("cuts"), "0");
            // Both reports of the collision count for both cars; car 2 also hit the wall.
            const int carCrashes = lap == 1 && car >= 1 ? 2 : 0;
            EXPECT_EQ(row.at("car_crashes"), std::to_string(carCrashes));
            EXPECT_EQ(row.at("crashes"), std::to_string(carCrashes + (lap == 1 && car == 2 ? 1 : 0)));
            // Whole km/h with the fraction dropped: 1600 × 3600 / 92000 is 62.6, stored as "62".
            EXPECT_EQ(row.at("avg_speed"), std::to_string(TRACK_LENGTH * 3600 / time));
            // Compares the stored texts, not parsed times.
            EXPECT_GE(row.at("finished_at"), stint.at("started_at"));
            if (CLEAN[lap][car]) {
                ++valid;
                // Best is the fastest clean lap: car 0 gets its second lap (91000 over 92000);
                // cars 1 and 2 only have their first.
                if (best == 0 || time < best) {
                    best = time;
                    bestLapId = row.at("stint_lap_id");
                }
            }
        }
        EXPECT_EQ(stint.at("valid_laps"), std::to_string(valid));
        EXPECT_EQ(stint.at("best_lap_id"), bestLapId);
    }
}

// Clean laps are car 0's two and cars 1 and 2's first, four in all, each 8 + 17 × 12 = 212 bytes.
void WriterEndToEndTest::checkTelemetry()
{
    // Clean laps only, each with one sample per car update of the lap.
    const auto blobs = rows("lap_id,telemetry", "FROM `lap_telemetry` ORDER BY lap_id");
    const auto cleanLaps = rows("stint_lap_id", "FROM `stint_lap` WHERE crashes = 0 AND cuts = 0 ORDER BY stint_lap_id");
    ASSERT_EQ(blobs.size(), cleanLaps.size());
    ASSERT_EQ(blobs.size(), 4U);
    const SimCircuit circuit;
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        SCOPED_TRACE("lap " + blobs[i].at("lap_id"));
        EXPECT_EQ(blobs[i].at("lap_id"), cleanLaps[i].at("stint_lap_id"));
        const std::string& blob = blobs[i].at("telemetry");
        constexpr std::size_t HEADER = 8;
        constexpr std::size_t SAMPLE = 17;
        ASSERT_EQ(blob.size(), HEADER + SAMPLE * UPDATES_PER_LAP);
        // Reads four bytes at `at` as an unsigned little-endian value; f32 reinterprets the same
        // bits as a float.
        const auto i32 = [&blob](std::size_t at) {
            std::uint32_t value = 0;
            for (std::size_t b = 0; b < 4; ++b) {
                value |= static_cast<std::uint32_t>(static_cast<unsigned char>(blob[at + b])) << (8 * b);
            }
            return value;
        };
        const auto f32 = [&i32](std::size_t at) {
            const std::uint32_t bits = i32(at);
            float value = 0;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        };
        // The header holds 1 and then the track length. In each 17-byte sample the spline position
        // is at offset 0, the speed at 5 and x and z at 9 and 13.
        EXPECT_EQ(i32(0), 1U);
        EXPECT_EQ(i32(4), static_cast<std::uint32_t>(TRACK_LENGTH));
        for (int update = 0; update < UPDATES_PER_LAP; ++update) {
            const std::size_t at = HEADER + SAMPLE * static_cast<std::size_t>(update);
            const auto expected = circuit.position(splineAt(update));
            EXPECT_FLOAT_EQ(f32(at), splineAt(update));
            // Above 50 km/h because every lap's speed is about 60 km/h or more: 1600 m in 95 s is
            // about 60.6.
            EXPECT_GT(f32(at + 5), 50.0f); // km/h
            EXPECT_FLOAT_EQ(f32(at + 9), expected.x);
            EXPECT_FLOAT_EQ(f32(at + 13), expected.z);
        }
    }
}

// Eleven feed entries are expected; the two reports of the car collision make one.
void WriterEndToEndTest::checkFeedsAndLiveClient(const std::vector<Record>& stints)
{
    // Three loads, best laps (session best for car 0's laps, stint best for
    // the others' first), the tyre change, the chat and the two collisions.
    const std::multiset<int> expectedTypes = {
        SessionFeed::DRIVER_LOADED,    SessionFeed::DRIVER_LOADED,  SessionFeed::DRIVER_LOADED,
        SessionFeed::SESSION_BEST_LAP, SessionFeed::STINT_BEST_LAP, SessionFeed::STINT_BEST_LAP,
        SessionFeed::SESSION_BEST_LAP, SessionFeed::TYRE_CHANGE,    SessionFeed::CHAT,
        SessionFeed::COLLISION_WITH_CAR, SessionFeed::COLLISION_WITH_ENVIRONMENT};
    const auto feeds = rows("type,detail", "FROM `session_feed` WHERE session_id = " + sessionId + " ORDER BY session_feed_id");
    std::multiset<int> types;
    // Multisets compare type and detail pairs whatever their order and keep duplicates, so a
    // repeated entry is caught.
    std::multiset<std::pair<int, std::string>> stored;
    for (const Record& feed : feeds) {
        types.insert(std::stoi(feed.at("type")));
        stored.emplace(std::stoi(feed.at("type")), feed.at("detail"));
    }
    EXPECT_EQ(types, expectedTypes);
    const auto chat = rows("detail", "FROM `session_feed` WHERE type = 7");
    ASSERT_EQ(chat.size(), 1U);
    EXPECT_NE(chat[0].at("detail").find("Good race everyone"), std::string::npos) << chat[0].at("detail");

    // The live client was there from the start: it got every entry once, as stored.
    ASSERT_TRUE(eventually([&] { return live->feeds().size() >= feeds.size(); }, DEADLINE))
        << live->feeds().size() << " of " << feeds.size() << "; " << live->error();
    std::multiset<std::pair<int, std::string>> received;
    for (const Wire::Feed& feed : live->feeds()) {
        received.emplace(feed.type, feed.detail);
    }
    EXPECT_EQ(received, stored);

    // A message after the last lap shows the three drivers with their laps and flags.
    std::map<std::uint32_t, int> carOfUser;
    // Maps each stint's user id to its car index, so leaderboard rows, which carry user ids, can
    // be checked against the per-car tables.
    for (int car = 0; car < CARS; ++car) {
        carOfUser[static_cast<std::uint32_t>(std::stoul(stints[car].at("user_id")))] = car;
    }
    // All cars are the one model, so car 0's car id serves for every row.
    const auto carId = static_cast<std::uint16_t>(std::stoul(stints[0].at("car_id")));
    // Picks the first message whose three rows all show both laps done, the state after the final
    // lap.
    const auto last = live->waitFor(
        [](const LiveClient::Message& m) {
            return m.rows.size() == CARS &&
                   std::all_of(m.rows.begin(), m.rows.end(), [](const Wire::Row& r) { return r.laps == LAPS; });
        },
        DEADLINE);
    ASSERT_TRUE(last) << live->error();
    // Only this test's client is subscribed, so the count must be 1.
    EXPECT_EQ(last->header.subscriberCount, 1);
    EXPECT_EQ(std::to_string(last->header.sessionId), sessionId);
    EXPECT_EQ(last->header.isRace, 1);
    for (const Wire::Row& row : last->rows) {
        ASSERT_EQ(carOfUser.count(row.userId), 1U) << row.userId;
        const int car = carOfUser.at(row.userId);
        SCOPED_TRACE("car " + std::to_string(car));
        EXPECT_EQ(row.teamId, 0U);
        EXPECT_EQ(row.carId, carId);
        EXPECT_EQ(row.finished, CHEQUERED[car]);
        // The bools add as 0 or 1: 2 for car 0 and 1 each for cars 1 and 2.
        EXPECT_EQ(row.validLaps, CLEAN[0][car] + CLEAN[1][car]);
        EXPECT_EQ(row.lastLapTime, LAP_TIMES[LAPS - 1][car]);
        // Unlike the stored lap rows, the live row shows the current compound, so car 1 shows the
        // hards it changed to.
        EXPECT_EQ(row.tyre, car == 1 ? "H" : "M");
    }
}

void WriterEndToEndTest::checkSessionEnd()
{
    const auto session = rows("is_finished,start_time,finish_time", "FROM `session`");
    ASSERT_EQ(session.size(), 1U);
    EXPECT_EQ(session[0].at("is_finished"), "1");
    EXPECT_GE(session[0].at("finish_time"), session[0].at("start_time"));

    // Ordered by game car id so stints[car] lines up with CHEQUERED[car].
    const auto stints = rows("is_finished,started_at,finished_at", "FROM `session_stint` ORDER BY game_car_id");
    ASSERT_EQ(stints.size(), static_cast<std::size_t>(CARS));
    for (int car = 0; car < CARS; ++car) {
        SCOPED_TRACE("car " + std::to_string(car));
        EXPECT_EQ(stints[car].at("is_finished"), CHEQUERED[car] ? "1" : "0");
        // Strictly later: every stint must have been finished after it started.
        EXPECT_GT(stints[car].at("finished_at"), stints[car].at("started_at"));
    }
    // The missing flag is logged once for the session and once for car 2, the only car without it.
    EXPECT_EQ(countOf(output(), "didn't receive chequred flag for session: " + sessionId), 1U) << output();
    EXPECT_EQ(countOf(output(), drivers[2].name + " (" + drivers[2].guid + ") didn't receive chequred flag"), 1U);
}

TEST_P(WriterEndToEndTest, RecordsARaceFromTheFirstJoinToTheSessionEnd)
{
    ASSERT_NO_FATAL_FAILURE(startWriter());

    SimScript join;
    join.newSession(0ms, raceSession());
    for (const SimDriver& driver : drivers) {
        // For car ids 0, 1 and 2 this connects at 10, 20 and 30 ms and loads at 50, 60 and 70 ms,
        // each load after its connect.
        join.connect(std::chrono::milliseconds(10 * (driver.carId + 1)), driver);
        join.clientLoaded(std::chrono::milliseconds(50 + 10 * driver.carId), driver.carId);
    }
    ASSERT_NO_FATAL_FAILURE(play(join));
    // Each loaded driver must have a stint and a DRIVER_LOADED feed row before tyres and laps are
    // sent.
    ASSERT_TRUE(eventually([&] { return count("session_stint") == CARS && count("session_feed", "type = 2") == CARS; },
                           DEADLINE))
        << output();

    // Every car starts on mediums, the compound each stored lap keeps.
    SimScript startTyres;
    for (const SimDriver& driver : drivers) {
        tyres(startTyres, 0ms, driver, "M");
    }
    ASSERT_NO_FATAL_FAILURE(play(startTyres));

    ASSERT_NO_FATAL_FAILURE(driveLap(0));
    // Sent between the laps, so the second lap shows recording survived them.
    ASSERT_NO_FATAL_FAILURE(sendBadDatagrams());
    // Recording goes on after them.
    ASSERT_NO_FATAL_FAILURE(driveLap(1));
    // The UDP reader thread must still be alive after the bad datagrams.
    EXPECT_EQ(countOf(output(), "UDPInfoFetcher thread terminated"), 0U) << output();

    ASSERT_NO_FATAL_FAILURE(checkRecordedSession());
    const auto stints = rows("session_stint_id,session_id,user_id,car_id,laps,valid_laps,best_lap_id,started_at",
                             "FROM `session_stint` ORDER BY game_car_id");
    ASSERT_NO_FATAL_FAILURE(checkLaps(stints));
    ASSERT_NO_FATAL_FAILURE(checkTelemetry());
    ASSERT_NO_FATAL_FAILURE(checkFeedsAndLiveClient(stints));

    // The race server moves past the session: it stops reporting it and ends it.
    SimScript end;
    // The simulator stops reporting the session first, then 1 ms later sends the session end with
    // the result file.
    end.at(0ms, "session over", [](SimServer& s) { s.clearSession(); });
    end.sessionEnd(1ms, RESULT_FILE);
    ASSERT_NO_FATAL_FAILURE(play(end));
    waitForOutput("Session finished. Summary file at path: " + RESULT_FILE);
    // Logged after the last car's stint is finished.
    waitForOutput(drivers[2].name + " (" + drivers[2].guid + ") didn't receive chequred flag");
    ASSERT_NO_FATAL_FAILURE(checkSessionEnd());

    // The poll thread asked about the server's car slots only.
    for (const auto& request : sim.requests()) {
        if (request.type == UDP::GET_CAR_INFO) {
            EXPECT_LT(request.carId, MAX_CLIENTS);
        }
    }
    // Every loaded driver was welcomed in a chat.
    EXPECT_TRUE(sim.waitForRequest(UDP::SEND_CHAT, DEADLINE, CARS)) << output();

    EXPECT_TRUE(writer->running()) << output();
    // SIGTERM stops it in order: receiving ends, the queue is written, the
    // threads are joined, the link statistics logged, and it exits with 0.
    EXPECT_TRUE(writer->terminate(DEADLINE));
    EXPECT_EQ(writer->waitExit(0ms), std::optional<int>(0)) << output();
    EXPECT_EQ(countOf(output(), "Received signal 15 (SIGTERM): stopping in order"), 1U) << output();
    EXPECT_EQ(countOf(output(), "Stopping: no more datagrams are received"), 1U) << output();
    EXPECT_GE(countOf(output(), "Race-server link: received"), 1U) << output();
    EXPECT_EQ(countOf(output(), "Closing VelmoraWriter process. Bye..."), 1U) << output();
    // The writer's end closes the live connection.
    EXPECT_TRUE(eventually([&] { return !live->error().empty(); }, DEADLINE));
}

// Runs the test once per sector source and names each run after it: SessionLog for false,
// AcsmPackets for true.
INSTANTIATE_TEST_SUITE_P(SectorSources, WriterEndToEndTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "AcsmPackets" : "SessionLog";
                         });

} // namespace
