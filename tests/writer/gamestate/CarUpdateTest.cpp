/*
 * Tests how the game state handles car-update packets in a practice session. They cover how the
 * leaderboard row's nsp follows the car around the line, how telemetry samples and speed extremes
 * build up, how the track status moves between track, off-track and pit lane, when pit entry, pit
 * exit and teleport feeds are raised, and which updates are dropped. Each test puts row 0 into a
 * known state, sends carUpdate packets to handleCarUpdate, and then checks the row, slot 0 in
 * userStates, the captured info or debug log lines and the pending or stored feeds.
 */
#include <gtest/gtest.h>

#include <string>

#include "GameStateFixture2.hpp"
#include "ac/GameStateSupport.hpp"

using namespace Velmora;
using LB::TRACK_STATUS;
using Model::SessionFeed;
using TestSupport::LogCapture;

namespace {

class CarUpdateTest : public TestSupport::GameStateFixture2 {
protected:
    // Every test works on slot 0; the telemetry test also uses slot 1.
    void SetUp() override { startSession(Model::Session::PRACTICE, 2); }

    // Sets up row 0 before an update. Clearing lapJustCompleted keeps the after-lap-packet branch
    // of the nsp rule out of the way. x defaults to 150, a point on the bottom straight.
    void setRow(TRACK_STATUS status, float nsp, float x = 150, float z = 0)
    {
        editRow(0, [&](LB::LeaderBoardEntry& r) {
            r.trackStatus = status;
            r.carState.nsp = nsp;
            r.carState.x = x;
            r.carState.z = z;
            r.lapJustCompleted = false;
        });
    }

    // The feed detail expected for slot 0's driver and car, built with the same SessionFeed helper
    // from the IDs the slot holds.
    std::string driverCar() const
    {
        const auto& s = state.userStates[0];
        return SessionFeed::driverCarDetail(0, s.user.user_id, s.car.car_id);
    }
};

// nsp of a point on the bottom straight, where the lap starts at x = 200.
float straightNsp(float x)
{
    // The lap is 1600 long. Points at or past x = 200 are just after the line: x = 300 gives 100 /
    // 1600 = 0.0625. Points before it are near the lap's end: x = 105 gives 1505 / 1600 ≈ 0.94.
    return x >= 200 ? (x - 200) / 1600 : (1400 + x) / 1600;
}

} // namespace

TEST_F(CarUpdateTest, RowFollowsTheCarExceptAcrossTheLineBeforeTheLapPacket)
{
    // rowNsp, justCompleted and nspAtLapEnd set up the row, and reported is the packet's nsp. The
    // expected fields are what the row must hold afterwards.
    struct Case {
        const char* name;
        float rowNsp;
        bool justCompleted;
        float nspAtLapEnd;
        float reported;
        float expectedNsp;
        bool expectedJustCompleted;
    };
    // Traced from the table: without a lap packet, a jump from 0.999 to 0.005 leaves the row at
    // 0.999. After a lap packet with nspAtLapEnd 0.999, a reported 0.005 is taken and clears the
    // flag, while 0.9995 is still before the line, so the row and the flag stay as they were. A
    // reported 1.0 is never taken, although after a lap packet it still clears the flag.
    const Case cases[] = {
        {"follows the car", 0.5f, false, 0, 0.6f, 0.6f, false},
        {"crossed the line before the lap packet", 0.999f, false, 0, 0.005f, 0.999f, false},
        {"just past the line, not in the last 5 %", 0.96f, false, 0, 0.02f, 0.02f, false},
        {"after the lap packet the restart is taken", 0.0f, true, 0.999f, 0.005f, 0.005f, false},
        {"after the lap packet, still before the line", 0.0f, true, 0.999f, 0.9995f, 0.0f, true},
        {"1.0 is never taken", 0.5f, false, 0, 1.0f, 0.5f, false},
        {"1.0 is never taken after a lap packet", 0.0f, true, 1.5f, 1.0f, 0.0f, false},
    };
    for (const Case& c : cases) {
        editRow(0, [&](LB::LeaderBoardEntry& r) {
            r.trackStatus = TRACK_STATUS::ON_TRACK;
            r.carState.nsp = c.rowNsp;
            r.lapJustCompleted = c.justCompleted;
            r.nspAtLapEnd = c.nspAtLapEnd;
        });
        // The packet sets x 150, z 0.5, speed 123.9, gear 4 and rpm 6100. The checks below show
        // these are copied in every case, whatever happens to nsp.
        state.handleCarUpdate(connection, carUpdate(0, 150, 0.5f, c.reported, 123.9f, 4, 6100));
        const LB::LeaderBoardEntry r = row(0);
        EXPECT_EQ(r.carState.nsp, c.expectedNsp) << c.name;
        EXPECT_EQ(r.lapJustCompleted, c.expectedJustCompleted) << c.name;
        EXPECT_EQ(r.carState.x, 150) << c.name;
        EXPECT_EQ(r.carState.z, 0.5f) << c.name;
        // 123.9 km/h is stored as 123: the fraction is dropped, not rounded.
        EXPECT_EQ(r.carState.speed, 123) << c.name;
        EXPECT_EQ(r.carState.gear, 4) << c.name;
        EXPECT_EQ(r.carState.rpm, 6100) << c.name;
        EXPECT_EQ(r.trackStatus, TRACK_STATUS::ON_TRACK) << c.name;
    }
}

TEST_F(CarUpdateTest, TelemetrySamplesAreAppendedByteForByte)
{
    struct Step {
        float nsp;
        float speed;
        bool sampled;
    };
    // sampled marks the steps whose bytes must appear in the telemetry. The others must add
    // nothing.
    const Step steps[] = {
        {0.95f, 100.5f, false}, // still finishing the previous lap: no first sample above 0.9
        {0.01f, 120.25f, true},
        {0.02f, 130.0f, true},
        {0.015f, 140.0f, false}, // backwards
        {0.03f, 0.5f, true},     // the sample of the packet that drops below 1 km/h is kept
        {0.04f, 50.0f, false},   // then the lap gets no more samples
    };
    // The expected buffer starts with the header alone, and each sampled step appends its bytes in
    // order.
    std::vector<std::uint8_t> expected = headerBytes();
    // x runs 220, 230, … 270, one value per step, so each sample can be told apart by its
    // position.
    float x = 210;
    for (const Step& s : steps) {
        x += 10;
        state.handleCarUpdate(connection, carUpdate(0, x, 0.25f, s.nsp, s.speed, 3));
        if (s.sampled) {
            const auto bytes = sampleBytes(s.nsp, 3, s.speed, x, 0.25f);
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
    }
    const auto& slot = state.userStates[0];
    EXPECT_EQ(slot.telemetry.telemetry, expected);
    // last_nsp is the last sampled nsp, 0.03, not the 0.04 of the final packet.
    EXPECT_EQ(slot.telemetry.last_nsp, 0.03f);
    // 140 comes from the backwards step, which added no sample, so the top speed is kept from
    // every packet and not only from sampled ones.
    EXPECT_EQ(slot.lap.max_speed, 140);
    EXPECT_EQ(slot.minSpeed, 0.5f);

    // With telemetry switched off, slot 1 gets no samples, yet its top speed is still kept: 150.75
    // is stored as 150.
    state.settings.lapTelemetryEnabled = false;
    // The same start value a freed slot gets in ConnectionTest.
    state.userStates[1].minSpeed = 1000000000.0f;
    state.handleCarUpdate(connection, carUpdate(1, 220, 0, 0.01f, 150.75f));
    EXPECT_EQ(state.userStates[1].telemetry.telemetry, headerBytes()) << "telemetry switched off";
    EXPECT_EQ(state.userStates[1].lap.max_speed, 150);
}

TEST_F(CarUpdateTest, TrackStatusRules)
{
    // The right side of the square runs along x = 400 (edges at 394 and 406),
    // its edge points 10 apart; (400, 200) lies at nsp 0.25.
    struct Case {
        const char* name;
        TRACK_STATUS from;
        float rowNsp;
        float x, z, nsp;
        TRACK_STATUS to;
        std::string log; // the one info line expected, empty for none
        int teleports;
    };
    // Positions on the bottom straight have their nsp worked out from x, so the pit-entry cases
    // match the layout.
    const auto nspAt = [](float x) { return straightNsp(x); };
    // The two jump cases differ only in being 11 or 13 from the pit lane, and only the first
    // counts as a teleport to the pits. Likewise 407.5 lies 1.5 past the edge at 406, within 2.0
    // of an edge point, so the car stays on the track.
    const Case cases[] = {
        {"pit lane to track", TRACK_STATUS::PIT_LANE, 0.25f, 400, 200, 0.25f, TRACK_STATUS::ON_TRACK, "", 0},
        {"leaves the track", TRACK_STATUS::ON_TRACK, 0.25f, 420, 200, 0.25f, TRACK_STATUS::OFF_TRACK,
         "went offtrack near nsp: 0.25", 0},
        {"within 2.0 of an edge point", TRACK_STATUS::ON_TRACK, 0.25f, 407.5f, 200, 0.25f, TRACK_STATUS::ON_TRACK,
         "", 0},
        {"rejoins", TRACK_STATUS::OFF_TRACK, 0.25f, 400, 200, 0.25f, TRACK_STATUS::ON_TRACK,
         "rejoines the track near nsp: 0.25 with speed: 100", 0},
        {"stays off", TRACK_STATUS::OFF_TRACK, 0.25f, 420, 200, 0.25f, TRACK_STATUS::OFF_TRACK, "", 0},
        {"pit-lane entry area, 3.5 from the pit lane", TRACK_STATUS::ON_TRACK, 0.94f, 105, -9, nspAt(105),
         TRACK_STATUS::PIT_LANE, "", 0},
        {"6 from the pit lane in the entry window", TRACK_STATUS::ON_TRACK, 0.94f, 125, -14, nspAt(125),
         TRACK_STATUS::OFF_TRACK, "went offtrack", 0},
        {"jump to the pits, 11 from the pit lane", TRACK_STATUS::OFF_TRACK, 0.5f, 205, -31, 0.8f,
         TRACK_STATUS::PIT_LANE, "teleported to pit", 1},
        {"jump 13 from the pit lane", TRACK_STATUS::ON_TRACK, 0.5f, 205, -33, 0.8f, TRACK_STATUS::OFF_TRACK,
         "went offtrack", 0},
    };
    for (const Case& c : cases) {
        setRow(c.from, c.rowNsp);
        // Cleared so that the teleport case can show the handler started the pit timer.
        state.userStates[0].pitTimerStart = 0;
        LogCapture log;
        state.handleCarUpdate(connection, carUpdate(0, c.x, c.z, c.nsp));
        EXPECT_EQ(row(0).trackStatus, c.to) << c.name;
        // An empty substring matches every info line, so this checks that exactly one info line
        // was logged when one is expected and none otherwise.
        EXPECT_EQ(log.countContaining(spdlog::level::info, ""), c.log.empty() ? 0U : 1U) << c.name << log.dump();
        if (!c.log.empty()) {
            EXPECT_EQ(log.countContaining(spdlog::level::info, c.log), 1U) << c.name << log.dump();
        }
        const auto feeds = takePendingFeeds();
        ASSERT_EQ(feeds.size(), static_cast<std::size_t>(c.teleports)) << c.name;
        if (c.teleports == 1) {
            EXPECT_EQ(feeds[0], std::make_pair(int{SessionFeed::TELEPORT_TO_PIT}, driverCar()));
            EXPECT_EQ(log.count(spdlog::level::info, "Looks like " + who() + " teleported to pit"), 1U);
            EXPECT_NE(state.userStates[0].pitTimerStart, 0) << "the jump starts the pit timer";
        }
    }
    // Across all nine cases only the teleport stored a feed.
    EXPECT_EQ(storedFeeds().size(), 1U);
}

// Drives the car along the layout's pit lane, point by point at 60.5 km/h. It checks the entry and
// exit feeds, the two log lines with the speed shown as 60, and the measured pit time.
TEST_F(CarUpdateTest, PitStopThroughTheEntryAndExitLines)
{
    // The pit boundary: entry line (93, -14)-(117, -14), exit line (283, -14)-(307, -14).
    ASSERT_EQ(state.trackMap.pitBoundary.toFileText(), "93 -14 117 -14 283 -14 307 -14 ");
    // Starts at x = 75 with nsp (1400 + 75) / 1600 ≈ 0.92, before the entry line at x 93 to 117.
    setRow(TRACK_STATUS::PIT_LANE, straightNsp(75), 75, 0);
    LogCapture log;
    std::vector<TRACK_STATUS> statuses;
    // The handlers write to the database, which takes its time: the pit
    // timer is checked against clock readings taken around them.
    std::int64_t timerSetAt = 0;
    for (const TrackMap::TrackPoint& p : state.trackMap.pitLane) {
        // At x = 285, the last point before the exit line, the timer is set back 90.5 s, so the
        // exit can be checked against a known duration.
        if (p.x == 285) {
            // The car has been in the pits for 90.5 s when it crosses the exit line.
            timerSetAt = AC::GameStateSupport::nowMicros();
            state.userStates[0].pitTimerStart = timerSetAt - 90500000;
        }
        const std::int64_t beforeHandler = AC::GameStateSupport::nowMicros();
        state.handleCarUpdate(connection, carUpdate(0, p.x, p.y, straightNsp(p.x), 60.5f));
        const std::int64_t afterHandler = AC::GameStateSupport::nowMicros();
        statuses.push_back(row(0).trackStatus);
        const auto feeds = takePendingFeeds();
        const auto& s = state.userStates[0];
        if (p.x == 115) {
            ASSERT_EQ(feeds.size(), 1U) << "entry line crossed between 105 and 115";
            EXPECT_EQ(feeds[0], std::make_pair(int{SessionFeed::PIT_ENTRY}, driverCar()));
            // The timer must be set by the handler that crossed the entry line, between the clock
            // readings taken around it.
            EXPECT_GE(s.pitTimerStart, beforeHandler) << "the timer starts at the crossing";
            EXPECT_LE(s.pitTimerStart, afterHandler);
        } else if (p.x == 295) {
            ASSERT_EQ(feeds.size(), 1U) << "exit line crossed between 285 and 295";
            EXPECT_EQ(feeds[0].first, SessionFeed::PIT_EXIT);
            const std::string prefix = "{\"user_id\":" + std::to_string(s.user.user_id) +
                                       ",\"car_id\":" + std::to_string(s.car.car_id) + ",\"pit_time\":";
            ASSERT_EQ(feeds[0].second.substr(0, prefix.size()), prefix);
            // stol reads the leading digits after the prefix and stops at the closing brace of the
            // detail.
            const long pitTime = std::stol(feeds[0].second.substr(prefix.size()));
            EXPECT_GE(pitTime, 90500);
            // The handler reads the clock somewhere between timerSetAt and afterHandler, so the
            // time can exceed 90.5 s only by that gap. For example, if 3 ms pass, any pit time
            // from 90500 to 90503 ms is accepted.
            EXPECT_LE(pitTime, 90500 + (afterHandler - timerSetAt) / 1000)
                << "the time from the timer's start to the exit line, in ms";
            EXPECT_EQ(log.countContaining(spdlog::level::info,
                                          who() + " crossed pit exit line with speed 60. Pit stop timer stopped. "
                                                  "Approx pitstop time " + std::to_string(pitTime) + " ms"),
                      1U);
        } else {
            EXPECT_TRUE(feeds.empty()) << "at x = " << p.x;
        }
    }
    EXPECT_EQ(log.count(spdlog::level::info, who() + " crossed pit entry line with speed 60. Pit stop timer started"),
              1U);
    // On the track at 85, in the entry area at 95, then the pit lane until back on the track at 315.
    EXPECT_EQ(statuses.front(), TRACK_STATUS::ON_TRACK);
    EXPECT_EQ(statuses[1], TRACK_STATUS::PIT_LANE);
    EXPECT_EQ(statuses[statuses.size() - 2], TRACK_STATUS::PIT_LANE);
    EXPECT_EQ(statuses.back(), TRACK_STATUS::ON_TRACK);
    // One stored feed for the entry and one for the exit.
    EXPECT_EQ(storedFeeds().size(), 2U);
}

TEST_F(CarUpdateTest, PitLineTestNeedsAPreviousPositionAndABoundary)
{
    struct Case {
        const char* name;
        float prevX, prevZ, x, z;
        bool entry;
    };
    // The first case crosses z = -14 at x = 1 + 199 × 4 / 8 = 100.5, within the entry line's 93 to
    // 117, and the third crosses it at x = 108. Each crossing case is repeated with a previous x
    // or z of 0, which counts as no previous position and raises no feed.
    const Case cases[] = {
        {"crossing", 1, -10, 200, -18, true},
        {"previous x is 0", 0, -10, 200, -18, false},
        {"crossing straight down", 108, 0.5f, 108, -17.5f, true},
        {"previous z is 0", 108, 0, 108, -17.5f, false},
    };
    // Takes the log lines of these updates; none of them is checked.
    LogCapture quiet;
    for (const Case& c : cases) {
        setRow(TRACK_STATUS::PIT_LANE, 0.94f, c.prevX, c.prevZ);
        state.handleCarUpdate(connection, carUpdate(0, c.x, c.z, 0.94f));
        EXPECT_EQ(takePendingFeeds().size(), c.entry ? 1U : 0U) << c.name;
        EXPECT_EQ(row(0).trackStatus, TRACK_STATUS::PIT_LANE) << c.name;
    }

    // A layout without a pit boundary never reports pit entries or exits.
    state.trackMap.pitBoundary = PitBoundary();
    setRow(TRACK_STATUS::PIT_LANE, 0.94f, 85, -2.5f);
    for (const TrackMap::TrackPoint& p : state.trackMap.pitLane) {
        state.handleCarUpdate(connection, carUpdate(0, p.x, p.y, straightNsp(p.x)));
    }
    EXPECT_TRUE(takePendingFeeds().empty());
    // Still only the two feeds from the crossing cases above.
    EXPECT_EQ(storedFeeds().size(), 2U);
}

TEST_F(CarUpdateTest, CarWithoutRowStillSamplesAndKeepsSpeeds)
{
    // Starting the leaderboard's session again leaves it with no rows, which the check on rows
    // below confirms.
    state.leaderBoard.startSession(state.leaderBoard.session());
    // Off the track, beside the pit lane: no row means no status and no pit-line test.
    state.handleCarUpdate(connection, carUpdate(0, 105, -12.5f, 0.5f, 80.0f));
    // This move crosses z = -14 at x = 105 + 10 × 1.5 / 5 = 108, inside the entry line, yet
    // without a row no pit feed is raised. Telemetry and speeds are still kept.
    state.handleCarUpdate(connection, carUpdate(0, 115, -17.5f, 0.51f, 90.0f));
    const auto& slot = state.userStates[0];
    EXPECT_EQ(slot.telemetry.sampleCount(), 2U);
    EXPECT_EQ(slot.lap.max_speed, 90);
    EXPECT_EQ(slot.minSpeed, 80.0f);
    EXPECT_TRUE(state.leaderBoard.rows().empty());
    EXPECT_TRUE(state.leaderBoard.takePendingFeeds().empty());
}

TEST_F(CarUpdateTest, UpdatesThatAreIgnored)
{
    // What an ignored update must leave as it was: no sample, no top speed and row 0's x still 0.
    const auto untouched = [this](const char* why) {
        const auto& slot = state.userStates[0];
        EXPECT_EQ(slot.telemetry.sampleCount(), 0U) << why;
        EXPECT_EQ(slot.lap.max_speed, 0) << why;
        EXPECT_EQ(row(0).carState.x, 0) << why;
    };
    {
        LogCapture log;
        // A car id equal to the number of slots is the first one out of range. The log shows it as
        // car 4.
        state.handleCarUpdate(connection, carUpdate(static_cast<std::uint8_t>(state.userStates.size()), 1, 1, 0.1f));
        EXPECT_EQ(log.count(spdlog::level::debug, "Ignoring car update for car 4: no such car slot"), 1U);
    }
    // A finished stint makes the update be dropped without a log check.
    state.userStates[0].stint.is_finished = true;
    state.handleCarUpdate(connection, carUpdate(0, 220, 0, 0.1f));
    untouched("stint finished");

    state.userStates[0].stint.is_finished = false;
    // Without a current session the update is dropped with a debug line.
    state.currentSession.reset();
    LogCapture log;
    state.handleCarUpdate(connection, carUpdate(0, 220, 0, 0.1f));
    untouched("no session");
    EXPECT_EQ(log.count(spdlog::level::debug, "Ignoring car update for car 0: no session is running"), 1U);
}
