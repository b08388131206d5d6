/*
 * Tests how the game-state writer records a completed lap. Every test starts from a running
 * session. It feeds the writer car reports, sector times, tyre changes and lap-completed packets,
 * then checks four places: the rows written to the database, the leaderboard row, the feed entries
 * queued for the live page, and the log lines. Helper methods read the stored lap, stint,
 * telemetry and session back through the shared connection, so the checks see what was written and
 * not only the in-memory slot state. Failures are injected to check that one broken record, a lost
 * commit or a dropped connection still leaves each lap stored once or not at all. These come from
 * statement refusals, a query logger that acts just before a chosen statement, a proxy that cuts
 * commits, and counted refusals.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include <soci/soci.h>

#include "GameStateFixture2.hpp"
#include "support/CommitCutProxy.hpp"
#include "support/PositionalReading.hpp"
#include "support/RefusalTrigger.hpp"

using namespace Velmora;
using Model::SessionFeed;
using TestSupport::LogCapture;

namespace {

class LapTest : public TestSupport::GameStateFixture2 {
protected:
    // Each test starts from a running practice session; RaceLapTest overrides this to start a race
    // instead.
    void SetUp() override { startSession(Model::Session::PRACTICE, 4); }

    // Reloads a lap by its id through the fixture's connection, so assertions check the written
    // row rather than the slot's in-memory lap.
    Model::StintLap storedLap(std::int64_t id)
    {
        Model::StintLap lap;
        lap.stint_lap_id = id;
        lap.refresh(connection);
        return lap;
    }

    // Takes the stint id from the slot's in-memory state and reloads that stint row; at() throws
    // for a slot past the end of userStates.
    Model::SessionStint storedStint(std::size_t slot)
    {
        Model::SessionStint stint;
        stint.session_stint_id = state.userStates.at(slot).stint.session_stint_id;
        stint.refresh(connection);
        return stint;
    }

    // The stored telemetry blob of a lap; empty when there is no row.
    std::vector<std::uint8_t> storedTelemetry(std::int64_t lapId)
    {
        Model::LapTelemetry telemetry;
        telemetry.lap_id = lapId;
        telemetry.refresh(connection);
        // A lap_id of 0 after the refresh is taken as no row, so an absent record compares equal
        // to an empty vector.
        return telemetry.lap_id == 0 ? std::vector<std::uint8_t>{} : telemetry.telemetry;
    }

    // Builds the expected feed detail with the same SessionFeed function the writer's entries are
    // compared against, so only the values passed here can differ.
    std::string lapTimeDetail(std::size_t slot, std::int32_t time) const
    {
        const auto& s = state.userStates.at(slot);
        return SessionFeed::lapTimeDetail(0, s.user.user_id, s.car.car_id, time);
    }

    // The grips of the first and the latest lap, in the leaderboard and in the stored session.
    void expectGrips(float start, float current)
    {
        // Checks both the leaderboard's session and the reloaded Session row, so a grip kept only
        // in memory or only in the database fails.
        EXPECT_EQ(state.leaderBoard.session().startGrip, start);
        EXPECT_EQ(state.leaderBoard.session().currentGrip, current);
        Model::Session session;
        session.session_id = state.currentSession->session_id;
        session.refresh(connection);
        EXPECT_EQ(session.start_grip, start);
        EXPECT_EQ(session.current_grip, current);
    }

    // Completes a lap and answers the id it was stored under.
    std::int64_t completeLap(std::size_t slot, std::uint32_t time, std::uint8_t cuts = 0, float grip = 0.98f,
                             bool finished = false)
    {
        // Taken as a reference before the lap is handled, so it sees the slot's current lap; a lap
        // in progress must not have an id yet.
        const Model::StintLap& lap = state.userStates.at(slot).lap;
        const std::int64_t before = lap.stint_lap_id;
        state.handleLapCompleted(connection, lapCompleted(static_cast<std::uint8_t>(slot), time, cuts, grip, finished));
        EXPECT_EQ(before, 0);
        // The newest id in the whole table answers this lap only when its insert succeeded; tests
        // that make the insert fail call handleLapCompleted directly instead.
        return std::stoll(scalar("SELECT MAX(stint_lap_id) FROM `stint_lap`"));
    }
};

} // namespace

TEST_F(LapTest, CleanLapIsStoredWithItsTelemetryBestLapAndRow)
{
    state.handleLogSectorTime(0, 0, 30000);
    state.handleLogSectorTime(0, 1, 25000);
    state.handleTyreChange(connection, 0, "Medium (M)");
    state.handleCarUpdate(connection, carUpdate(0, 220, 0, 0.0125f, 150.5f));
    state.handleCarUpdate(connection, carUpdate(0, 400, 200, 0.25f, 210.9f));
    state.handleCarUpdate(connection, carUpdate(0, 150, 0, 0.96875f, 180.0f));
    const auto& slot = state.userStates[0];
    // Copied before completion, because completing the lap resets the slot's trace to the header
    // alone, as checked further down.
    const std::vector<std::uint8_t> trace = slot.telemetry.telemetry;
    ASSERT_EQ(slot.telemetry.sampleCount(), 3U);
    // The in-progress lap's finished_at before completion; the stored value must be later than
    // this.
    const Util::TimePoint lapStart = slot.lap.finished_at;
    const std::int64_t stintId = slot.stint.session_stint_id;

    LogCapture log;
    const std::int64_t lapId = completeLap(0, 90000);

    const Model::StintLap stored = storedLap(lapId);
    EXPECT_EQ(stored.stint_id, stintId);
    EXPECT_EQ(stored.sector_1, 30000);
    EXPECT_EQ(stored.sector_2, 25000);
    // Sector 3 is derived from the lap time: 90000 - 30000 - 25000 = 35000.
    EXPECT_EQ(stored.sector_3, 35000);
    EXPECT_EQ(stored.time, 90000);
    EXPECT_EQ(stored.cuts, 0);
    EXPECT_EQ(stored.crashes, 0);
    EXPECT_EQ(stored.grip, 0.98f);
    EXPECT_EQ(stored.tyre, "Medium (M)");
    // The highest reported speed, 210.9, is stored as 210; the lower reports of 150.5 and 180.0 do
    // not count.
    EXPECT_EQ(stored.max_speed, 210);
    // 1600 m over 90 s is about 17.8 m/s, or about 64 km/h once the fraction is dropped.
    EXPECT_EQ(stored.avg_speed, 64) << "1600 m in 90 s";
    EXPECT_GT(stored.finished_at, lapStart) << "the completion time is stamped";
    EXPECT_EQ(storedTelemetry(lapId), trace);

    const Model::SessionStint stint = storedStint(0);
    EXPECT_EQ(stint.laps, 1);
    EXPECT_EQ(stint.valid_laps, 1);
    EXPECT_EQ(stint.best_lap_id, lapId);
    EXPECT_FALSE(stint.is_finished) << "another car's chequered flag";
    // overallBestLapTime starts at 1000000000 (see ReportsThatAreIgnored), so the first clean lap
    // becomes the session best.
    EXPECT_EQ(state.overallBestLapTime, 90000);
    EXPECT_EQ(slot.stintBestLapTime, 90000);

    // The first clean lap beats the session-wide best as well as the stint best, so the entry is
    // SESSION_BEST_LAP and not STINT_BEST_LAP.
    const std::pair<int, std::string> best{SessionFeed::SESSION_BEST_LAP, lapTimeDetail(0, 90000)};
    // The same entry must be queued for the live page and written to the feed table.
    EXPECT_EQ(takePendingFeeds(), (std::vector{best}));
    EXPECT_EQ(storedFeeds().back(), best);

    const LB::LeaderBoardEntry r = row(0);
    EXPECT_EQ(r.laps, 1);
    EXPECT_EQ(r.validLaps, 1);
    EXPECT_EQ(r.connectionStatus, LB::CONNECTION_STATUS::CONNECTED);
    EXPECT_EQ(r.bestLap, (LB::LapTimes{90000, 30000, 25000, 35000}));
    // bestSectors keeps per-sector bests only; its lap-time field stays 0.
    EXPECT_EQ(r.bestSectors, (LB::LapTimes{0, 30000, 25000, 35000}));
    EXPECT_EQ(r.currentLap, (LB::LapTimes{90000, 30000, 25000, 35000}));
    EXPECT_EQ(r.lastLapTime, 90000);
    EXPECT_EQ(r.lapFlag, 0);
    EXPECT_FALSE(r.finished);
    EXPECT_TRUE(r.lapJustCompleted);
    // The row keeps the last position before the line in nspAtLapEnd, and its live position drops
    // to 0 until the next report arrives.
    EXPECT_EQ(r.nspAtLapEnd, 0.96875f);
    EXPECT_EQ(r.carState.nsp, 0.0f);
    expectGrips(0.98f, 0.98f);

    // The whole log line is matched exactly, including the "(stint best)" tag and the grip printed
    // as 0.98.
    EXPECT_EQ(log.count(spdlog::level::info, who(0) + " completed a lap (stint best) in 90000 ms with 0 cuts, 0 "
                                                      "crashes at grip 0.98 and max speed 210"),
              1U)
        << log.dump();

    // The next lap starts on the same stint with the current tyre and an empty trace.
    EXPECT_EQ(slot.lap.stint_lap_id, 0);
    // The next lap keeps the stint and the tyre but starts with no id, no sectors and no top
    // speed.
    EXPECT_EQ(slot.lap.stint_id, stintId);
    EXPECT_EQ(slot.lap.sector_1, 0);
    EXPECT_EQ(slot.lap.tyre, "Medium (M)");
    EXPECT_EQ(slot.lap.max_speed, 0);
    // The trace is reset to the header bytes alone, not emptied, so the next lap's samples follow
    // a fresh header.
    EXPECT_EQ(slot.telemetry.telemetry, headerBytes());
    // -1 is outside the 0..1 range of the positions reported here.
    EXPECT_EQ(slot.telemetry.last_nsp, -1.0f);
    EXPECT_EQ(slot.telemetry.lap_id, 0);
    // minSpeed is reset to a value no report can exceed, so the first report of the new lap sets
    // it.
    EXPECT_EQ(slot.minSpeed, 1000000000.0f);

    // The car's next report past the line is taken into the row.
    state.handleCarUpdate(connection, carUpdate(0, 210, 0, 0.00625f));
    // The first report after the line moves the row and clears lapJustCompleted.
    EXPECT_EQ(row(0).carState.nsp, 0.00625f);
    EXPECT_FALSE(row(0).lapJustCompleted);
}

// Walks one slot through five laps in order. The feed and the stint's best lap change only when a
// clean lap is strictly faster than the stint best. A lap that also beats overallBestLapTime gets
// a session entry instead of a stint entry.
TEST_F(LapTest, BestLapEntriesAndGrip)
{
    // Seeded at 85000 so that the first lap, 90000, is a stint best but not a session best.
    state.overallBestLapTime = 85000; // a clean lap of an earlier stint
    struct Step {
        std::uint32_t time;
        std::uint8_t cuts;
        float grip;
        int feed; // -1: none
        std::int32_t rowBest;
    };
    const Step steps[] = {
        {90000, 0, 0.95f, SessionFeed::STINT_BEST_LAP, 90000},
        {91000, 0, 0.96f, -1, 90000},
        {90000, 0, 0.97f, -1, 90000}, // equal to the stint best
        {84000, 0, 0.98f, SessionFeed::SESSION_BEST_LAP, 84000},
        {83000, 1, 0.99f, -1, 84000}, // faster, but with a cut
    };
    // The lap the stint should hold as its best; it is updated only on steps that expect a feed
    // entry.
    std::int64_t bestLapId = 0;
    for (const Step& s : steps) {
        const std::int64_t lapId = completeLap(0, s.time, s.cuts, s.grip);
        // Feeds are taken every step, so each check sees only the entries this lap queued.
        const auto feeds = takePendingFeeds();
        if (s.feed < 0) {
            EXPECT_TRUE(feeds.empty()) << s.time;
        } else {
            bestLapId = lapId;
            EXPECT_EQ(feeds, (std::vector{std::make_pair(s.feed, lapTimeDetail(0, static_cast<std::int32_t>(s.time)))}))
                << s.time;
        }
        // The cut 83000 lap leaves the row's best at 84000, so cut laps never enter the best lap.
        EXPECT_EQ(row(0).bestLap.time, s.rowBest) << s.time;
        EXPECT_EQ(storedStint(0).best_lap_id, bestLapId) << s.time;
    }
    EXPECT_EQ(state.overallBestLapTime, 84000);
    EXPECT_EQ(storedStint(0).laps, 5);
    // Four of the five laps are clean; the cut lap counts in laps but not in valid_laps.
    EXPECT_EQ(storedStint(0).valid_laps, 4);
    EXPECT_EQ(row(0).validLaps, 4);
    // Start grip comes from the first lap (0.95) and current grip from the last (0.99), even
    // though the last lap was cut.
    expectGrips(0.95f, 0.99f);
}

// The track's best-lap summary takes a stint's new best lap in the lap's own
// transaction: a faster clean lap replaces the one held, others do not.
TEST_F(LapTest, TheTracksBestLapSummaryFollowsTheStintsBestLaps)
{
    struct Step {
        const char* name;
        std::uint32_t time;
        std::uint8_t cuts;
        // Set on steps where the lap should replace the summary's lap; heldLap and heldTime carry
        // the expected values forward.
        bool held; // the summary holds this lap afterwards
    };
    // The no-time lap (0) is not held even though 0 is below 90000. The second 89000 lap ties the
    // held one and is not taken.
    const Step steps[] = {
        {"first clean lap", 90000, 0, true},   {"slower", 91000, 0, false},
        {"faster with a cut", 85000, 1, false}, {"no time", 0, 0, false},
        {"faster and clean", 89000, 0, true},  {"as fast", 89000, 0, false},
    };
    const auto& slot = state.userStates.at(0);
    std::int64_t heldLap = 0;
    std::uint32_t heldTime = 0;
    for (const Step& s : steps) {
        const std::int64_t lapId = completeLap(0, s.time, s.cuts);
        if (s.held) {
            heldLap = lapId;
            heldTime = s.time;
        }
        // One row across all steps, so the summary is updated in place for this track, car and
        // driver, not appended to.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM `track_best_lap`"), "1") << s.name;
        // CONCAT_WS joins the five columns so that one string comparison checks them all.
        EXPECT_EQ(scalar("SELECT CONCAT_WS('|', b.track_config_id, b.car_id, b.user_id, b.stint_lap_id, b.time) "
                         "FROM `track_best_lap` b"),
                  std::to_string(state.currentTrackConfig->track_config_id) + "|" + std::to_string(slot.car.car_id) +
                      "|" + std::to_string(slot.user.user_id) + "|" + std::to_string(heldLap) + "|" +
                      std::to_string(heldTime))
            << s.name;
    }
    EXPECT_EQ(storedStint(0).best_lap_id, heldLap);
}

TEST_F(LapTest, LapsThatAreNotCleanOrLoseTheirTrace)
{
    // Each case states whether the lap counts for the stint, whether its telemetry is kept, and
    // the lapFlag the row shows. In this table the flag is 0 for counted laps and 3 for the
    // others.
    struct Case {
        const char* name;
        std::uint32_t time;
        std::uint8_t cuts;
        bool crash;
        bool stoppedOnTrack;
        bool validForStint;
        bool telemetrySaved;
        std::uint8_t lapFlag;
        bool carUpdates = true;
    };
    const Case cases[] = {
        {"clean", 90000, 0, false, false, true, true, 0},
        {"one cut", 90000, 1, false, false, false, false, 3},
        {"crash", 90000, 0, true, false, false, false, 3},
        {"no time", 0, 0, false, false, false, false, 3},
        {"stopped below 1 km/h", 90000, 0, false, true, true, false, 0},
        // No sample to keep: a trace of the header alone would be served as telemetry.
        {"no car update during the lap", 90000, 0, false, false, true, false, 0, false},
    };
    // Each case uses its own slot, so the stint and row counters start at zero. Slots from 4 on
    // get a driver seated first.
    std::size_t slot = 0;
    for (const Case& c : cases) {
        if (slot >= 4) {
            seatDriver(slot, true);
        }
        const auto id = static_cast<std::uint8_t>(slot);
        if (c.carUpdates) {
            // In the stopped case the first report carries 0.5, which the case name puts below 1
            // km/h; this keeps the lap valid but drops its trace.
            state.handleCarUpdate(connection, carUpdate(id, 220, 0, 0.1f, c.stoppedOnTrack ? 0.5f : 100.0f));
            state.handleCarUpdate(connection, carUpdate(id, 230, 0, 0.2f, 100.0f));
        }
        if (c.crash) {
            state.handleClientEvent(connection, collision(AC::UDP::ClientEvent::COLLISION_WITH_ENV, id, 250, 30.0f));
            // Drops whatever the collision queued, so the feed count below sees only entries from
            // the lap.
            takePendingFeeds();
        }
        LogCapture log;
        const std::int64_t lapId = completeLap(slot, c.time, c.cuts);

        const Model::StintLap stored = storedLap(lapId);
        EXPECT_EQ(stored.cuts, c.cuts) << c.name;
        EXPECT_EQ(stored.crashes, c.crash ? 1 : 0) << c.name;
        const Model::SessionStint stint = storedStint(slot);
        EXPECT_EQ(stint.laps, 1) << c.name;
        EXPECT_EQ(stint.valid_laps, c.validForStint ? 1 : 0) << c.name;
        EXPECT_EQ(stint.best_lap_id, c.validForStint ? lapId : 0) << c.name;
        // A lap that counts for the stint queues exactly one best-lap entry here, because each
        // slot starts without a best.
        EXPECT_EQ(takePendingFeeds().size(), c.validForStint ? 1U : 0U) << c.name;
        EXPECT_EQ(storedTelemetry(lapId).empty(), !c.telemetrySaved) << c.name;
        // Each dropped trace is logged once at debug level with the lap's id.
        EXPECT_EQ(log.count(spdlog::level::debug, "Not saving telemetry for lap id: " + std::to_string(lapId)),
                  c.telemetrySaved ? 0U : 1U)
            << c.name;

        const LB::LeaderBoardEntry r = row(slot);
        EXPECT_EQ(r.laps, 1) << c.name;
        EXPECT_EQ(r.validLaps, c.validForStint ? 1 : 0) << c.name;
        EXPECT_EQ(r.lapFlag, c.lapFlag) << c.name;
        EXPECT_EQ(r.bestLap.time, c.validForStint ? 90000 : 0) << c.name;
        // The last lap time is shown even for laps that do not count, including 0 for the no-time
        // lap.
        EXPECT_EQ(r.lastLapTime, static_cast<std::int32_t>(c.time)) << c.name;
        // Counters such as crashes must not carry over into the next lap.
        EXPECT_EQ(state.userStates[slot].lap.crashes, 0) << c.name << ": the next lap starts clean";
        ++slot;
    }
    // The no-time lap stores an average speed of 0 rather than dividing by a zero time.
    EXPECT_EQ(scalar("SELECT avg_speed FROM `stint_lap` WHERE time = 0"), "0");
}

// Sector 3 is the lap time minus both logged sectors only when both are known. With only sector 1,
// sector 2 takes the rest: 90000 - 30000 = 60000. A missing sector 1, or a lap time of 0, derives
// nothing and keeps what was logged.
TEST_F(LapTest, SectorsFollowFromTheLapTime)
{
    struct Case {
        std::int32_t logged1, logged2;
        std::uint32_t time;
        std::int32_t s1, s2, s3;
    };
    const Case cases[] = {
        {30000, 25000, 90000, 30000, 25000, 35000},
        {30000, 0, 90000, 30000, 60000, 0},
        {0, 0, 90000, 0, 0, 0},
        {0, 25000, 90000, 0, 25000, 0},
        {30000, 25000, 0, 30000, 25000, 0}, // no lap time: nothing derived
    };
    // Every case reuses slot 0; completing a lap clears its sectors, so earlier cases do not leak
    // into later ones.
    for (const Case& c : cases) {
        if (c.logged1 != 0) {
            state.handleLogSectorTime(0, 0, c.logged1);
        }
        if (c.logged2 != 0) {
            state.handleLogSectorTime(0, 1, c.logged2);
        }
        const Model::StintLap stored = storedLap(completeLap(0, c.time));
        EXPECT_EQ(stored.sector_1, c.s1) << c.logged1 << "/" << c.logged2;
        EXPECT_EQ(stored.sector_2, c.s2) << c.logged1 << "/" << c.logged2;
        EXPECT_EQ(stored.sector_3, c.s3) << c.logged1 << "/" << c.logged2;
        // The leaderboard's current lap must show the same derived sector 3 as the stored row.
        EXPECT_EQ(row(0).currentLap.sector3, c.s3);
    }
}

TEST_F(LapTest, SectorReportsUpdateTheLapAndRow)
{
    LogCapture log;
    state.handleLogSectorTime(0, 0, 30000);
    EXPECT_EQ(state.userStates[0].lap.sector_1, 30000);
    // A sector report fills the row's current lap right away; its lap-time field stays 0 until the
    // lap completes.
    EXPECT_EQ(row(0).currentLap, (LB::LapTimes{0, 30000, 0, 0}));
    state.handleLogSectorTime(0, 1, 25000);
    EXPECT_EQ(state.userStates[0].lap.sector_2, 25000);
    EXPECT_EQ(row(0).currentLap, (LB::LapTimes{0, 30000, 25000, 0}));
    state.handleLogSectorTime(0, 2, 35000);
    EXPECT_EQ(state.userStates[0].lap.sector_3, 0) << "sector 3 comes from the lap time";
    EXPECT_EQ(row(0).currentLap, (LB::LapTimes{0, 30000, 25000, 0}));
    // The existing message's rule is that outside races only clean laps count, so a sector report
    // alone leaves bestSectors empty.
    EXPECT_EQ(row(0).bestSectors, LB::LapTimes{}) << "outside races only clean laps count";
    const std::string prefix = "Sector Times for " + who(0) + ": ";
    EXPECT_EQ(log.count(spdlog::level::info, prefix + "Sector 1: 30000 ms Sector 2: 0 ms"), 1U);
    // Two lines match here: the sector 2 report and the ignored sector 3 report, which logs the
    // same line again.
    EXPECT_EQ(log.count(spdlog::level::info, prefix + "Sector 1: 30000 ms Sector 2: 25000 ms"), 2U);

    // An index equal to userStates.size() is one past the last slot; it is logged and ignored.
    state.handleLogSectorTime(static_cast<std::uint8_t>(state.userStates.size()), 0, 1);
    EXPECT_EQ(log.countContaining(spdlog::level::debug, "no such car slot"), 1U);
}

TEST_F(LapTest, TyreChanges)
{
    const auto& slot = state.userStates[0];
    state.handleTyreChange(connection, 0, "M");
    // The first compound a slot reports sets its tyre without a feed entry.
    EXPECT_TRUE(takePendingFeeds().empty()) << "the first compound is no change";
    EXPECT_EQ(slot.tyre, "M");
    EXPECT_EQ(slot.lap.tyre, "M");
    EXPECT_EQ(row(0).carState.tyre, "M");

    // Reporting the same compound again also queues nothing.
    state.handleTyreChange(connection, 0, "M");
    EXPECT_TRUE(takePendingFeeds().empty());

    state.handleTyreChange(connection, 0, "S");
    // A real change queues TYRE_CHANGE with the old and new compounds and stores the same entry.
    const std::pair<int, std::string> change{
        SessionFeed::TYRE_CHANGE, SessionFeed::tyreChangedDetail(0, slot.user.user_id, slot.car.car_id, "M", "S")};
    EXPECT_EQ(takePendingFeeds(), (std::vector{change}));
    EXPECT_EQ(storedFeeds(), (std::vector{change}));
    EXPECT_EQ(slot.tyre, "S");
    EXPECT_EQ(slot.lap.tyre, "M") << "a lap keeps the compound it started with";
    EXPECT_EQ(row(0).carState.tyre, "S");

    // The lap stores the compound it started on, and the next lap takes the compound now fitted.
    const std::int64_t lapId = completeLap(0, 90000);
    EXPECT_EQ(storedLap(lapId).tyre, "M");
    EXPECT_EQ(slot.lap.tyre, "S");
}

// When the car's last report already lies past the line, completing the lap leaves its live
// position alone. Compare CleanLapIsStored, whose last report before the line made the row drop to
// 0.
TEST_F(LapTest, LapPastTheLineLetsTheRowFollowTheCar)
{
    // The car's report at 0.0125 reached the row before the lap-completed packet.
    state.handleCarUpdate(connection, carUpdate(0, 150, 0, 0.96875f));
    state.handleCarUpdate(connection, carUpdate(0, 220, 0, 0.0125f));
    EXPECT_EQ(row(0).carState.nsp, 0.0125f);
    completeLap(0, 90000);
    EXPECT_EQ(row(0).carState.nsp, 0.0125f);
    // The row was already following the car, so it is not marked as just completed.
    EXPECT_FALSE(row(0).lapJustCompleted);
    state.handleCarUpdate(connection, carUpdate(0, 230, 0, 0.01875f));
    EXPECT_EQ(row(0).carState.nsp, 0.01875f);
}

TEST_F(LapTest, FailedWritesDoNotStopTheLap)
{
    // Only the session update is refused; the lap, telemetry and stint records must still go in.
    refuse("UPDATE", "session");
    state.handleCarUpdate(connection, carUpdate(0, 220, 0, 0.1f));
    {
        LogCapture log;
        const std::int64_t lapId = completeLap(0, 90000);
        EXPECT_NE(lapId, 0);
        // The refusal is logged once at critical level, and the rest of the lap goes on.
        EXPECT_EQ(log.countContaining(spdlog::level::critical, "refused by the test"), 1U) << log.dump();
        EXPECT_FALSE(storedTelemetry(lapId).empty());
        EXPECT_EQ(storedStint(0).laps, 1);
        EXPECT_EQ(row(0).laps, 1);
        EXPECT_EQ(state.userStates[0].lap.stint_lap_id, 0) << "the next lap starts";
        // The failed statement must not leave a transaction open on the connection.
        EXPECT_FALSE(connection.inTransaction());
    }

    // A lap whose insert fails keeps id 0 and stores no telemetry under it;
    // the stint counts only laps that have a row, and no best lap follows.
    refuse("INSERT", "stint_lap");
    state.handleCarUpdate(connection, carUpdate(1, 220, 0, 0.1f));
    LogCapture log;
    // Called directly because completeLap would answer MAX(stint_lap_id), which is slot 0's lap.
    state.handleLapCompleted(connection, lapCompleted(1, 90000));
    // The counts of 1 are slot 0's lap and telemetry from the first block; slot 1 added neither.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM `stint_lap`"), "1");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM `lap_telemetry`"), "1");
    EXPECT_EQ(storedStint(1).laps, 0);
    EXPECT_EQ(storedStint(1).valid_laps, 0);
    EXPECT_EQ(state.userStates[1].stint.laps, 0);
    EXPECT_EQ(storedStint(1).best_lap_id, 0);
    // The leaderboard counts the lap even though the stint row, holding only stored laps, stays at
    // 0.
    EXPECT_EQ(row(1).laps, 1);
    EXPECT_EQ(storedFeeds().size(), 1U) << "no best-lap entry for a lap without a row";
    // -1 is the value the stint best keeps when no lap has set it.
    EXPECT_EQ(state.userStates[1].stintBestLapTime, -1);
}

TEST_F(LapTest, ALapIsOneTransactionInWhichEachRecordSucceedsOrFailsOnItsOwn)
{
    refuse("INSERT", "lap_telemetry");
    state.handleCarUpdate(connection, carUpdate(0, 220, 0, 0.1f));
    // A second connection with debug set, used so its statements reach the log at debug level for
    // the counts at the end of the test.
    auto settings = database.config();
    settings->debug = true;
    DB::Connection logged(*settings);
    LogCapture log;
    state.handleLapCompleted(logged, lapCompleted(0, 90000));

    // The refused telemetry is logged and left out; lap, finishing time, feed
    // entry, stint and session are stored.
    EXPECT_EQ(log.countContaining(spdlog::level::critical, "refused by the test"), 1U) << log.dump();
    // The lap id is read from the table because the lap was handled on the debug connection and
    // not through completeLap.
    const std::int64_t lapId = std::stoll(scalar("SELECT MAX(stint_lap_id) FROM `stint_lap`"));
    // The finishing time is stored with the lap even though the telemetry insert failed.
    EXPECT_GT(storedLap(lapId).finished_at, Util::TimePoint{});
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM `lap_telemetry`"), "0");
    EXPECT_EQ(storedStint(0).laps, 1);
    EXPECT_EQ(storedStint(0).best_lap_id, lapId);
    const std::pair<int, std::string> best{SessionFeed::SESSION_BEST_LAP, lapTimeDetail(0, 90000)};
    EXPECT_EQ(storedFeeds(), (std::vector{best}));
    EXPECT_EQ(takePendingFeeds(), (std::vector{best}));
    expectGrips(0.98f, 0.98f);
    EXPECT_FALSE(logged.inTransaction());

    // One transaction, one commit, one statement per record: no savepoints
    // (the server undoes the refused statement by itself) and the finishing
    // time goes in with the lap's row.
    EXPECT_EQ(log.count(spdlog::level::debug, "START TRANSACTION"), 1U) << log.dump();
    EXPECT_EQ(log.count(spdlog::level::debug, "COMMIT"), 1U);
    EXPECT_EQ(log.countContaining(spdlog::level::debug, "SAVEPOINT"), 0U);
    EXPECT_EQ(log.countContaining(spdlog::level::debug, "INSERT INTO `stint_lap`"), 1U);
    // No separate UPDATE of stint_lap, since the finishing time goes in with the lap's insert.
    EXPECT_EQ(log.countContaining(spdlog::level::debug, "UPDATE `stint_lap`"), 0U);
    EXPECT_EQ(log.countContaining(spdlog::level::debug, "INSERT INTO `lap_telemetry`"), 1U);
    EXPECT_EQ(log.countContaining(spdlog::level::debug, "INSERT INTO `session_feed`"), 1U);
    EXPECT_EQ(log.countContaining(spdlog::level::debug, "UPDATE `session_stint`"), 1U);
    EXPECT_EQ(log.countContaining(spdlog::level::debug, "UPDATE `session`"), 1U);
}

namespace {

// Runs `action` on `connection` just before the first statement that starts with `prefix`.
class BeforeStatement : public soci::logger_impl {
public:
    BeforeStatement(std::string prefix, std::function<void()> action)
        : prefix_(std::move(prefix)), action_(std::move(action))
    {
    }
    // soci calls this before each query. rfind(prefix_, 0) == 0 is a starts-with test, so only
    // statements beginning with the prefix trigger the action.
    void start_query(const std::string& query) override
    {
        if (action_ && query.rfind(prefix_, 0) == 0) {
            // The action is moved out and cleared before it runs. Statements that the action
            // itself runs on the same session then find action_ empty, so they cannot fire it
            // again, and it runs at most once.
            const auto action = std::move(action_);
            action_ = nullptr;
            action();
        }
    }

private:
    // A clone copies the action as it stands, so a clone made after the action fired carries none.
    logger_impl* do_clone() const override { return new BeforeStatement(prefix_, action_); }
    std::string prefix_;
    std::function<void()> action_;
};

} // namespace

TEST_F(LapTest, ALapWhoseCommitFailsIsNotReportedAsStored)
{
    // From the lap's first record on, the transaction is an XA one: every
    // record succeeds, and the COMMIT (and the rollback after it) is refused.
    connection.session().set_logger(new BeforeStatement("INSERT INTO `stint_lap`", [this] {
        // Commits what the writer had open, then opens an XA transaction on the same session
        // before the lap's insert.
        connection.executeRaw("COMMIT");
        connection.executeRaw("XA START 'probe'");
    }));
    state.handleCarUpdate(connection, carUpdate(0, 220, 0, 0.1f));
    const auto& slot = state.userStates[0];
    LogCapture log;
    // The refused commit, and the failed rollback after it, end in an exception out of
    // handleLapCompleted instead of a stored lap.
    EXPECT_THROW(state.handleLapCompleted(connection, lapCompleted(0, 90000)), std::exception)
        << "a failed rollback leaves, as it leaves a record's save";
    // The failure appears once at critical level with the server's XAER_RMFAIL code.
    EXPECT_EQ(log.countContaining(spdlog::level::critical, "XAER_RMFAIL"), 1U) << log.dump();

    // Nothing in the slot moves forward: no id, no stint counts and no best-lap time for a lap
    // whose commit failed.
    EXPECT_EQ(slot.lap.stint_lap_id, 0) << "no id for a lap that is not stored";
    EXPECT_EQ(slot.stint.best_lap_id, 0);
    EXPECT_EQ(slot.stint.laps, 0) << "the stint counts only stored laps";
    EXPECT_EQ(slot.stint.valid_laps, 0);
    EXPECT_EQ(slot.stintBestLapTime, -1);
    EXPECT_TRUE(takePendingFeeds().empty()) << "no feed entry for the live page";
    // Closes the XA transaction by hand, rolling back everything the lap wrote.
    connection.executeRaw("XA END 'probe'");
    connection.executeRaw("XA ROLLBACK 'probe'");
    // After the rollback no lap, telemetry or feed row remains, and the stint still counts 0 laps.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM `stint_lap`"), "0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM `lap_telemetry`"), "0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM `session_feed`"), "0");
    EXPECT_EQ(storedStint(0).laps, 0);
}

TEST_F(LapTest, ALapWhoseConnectionIsLostMidwayIsStoredWholeOnceReconnected)
{
    // Connected as the writer is: with the client library's own reconnection
    // on, the statement after the drop still fails, and the lap starts over.
    DB::Connection link(*database.config());
    // keepTrying stays true, so the retry policy keeps waiting, starting 10 ms after the first
    // failure.
    const std::atomic<bool> keepTrying = true;
    DB::RetryPolicy policy;
    policy.keepTrying = &keepTrying;
    policy.firstDelay = std::chrono::milliseconds(10);
    link.setRetryPolicy(policy);
    // Reads the server's id for this connection so that the database fixture can KILL it from its
    // own connection.
    const std::string id = TestSupport::firstRawRow(DB::Statement("SELECT CONNECTION_ID()"), link, 1)->text(0, false);
    link.session().set_logger(
        new BeforeStatement("UPDATE `session_stint`", [&] { database.execute("KILL " + id); }));

    state.handleCarUpdate(link, carUpdate(0, 220, 0, 0.1f));
    LogCapture log;
    state.handleLapCompleted(link, lapCompleted(0, 90000));
    EXPECT_EQ(log.countContaining(spdlog::level::info, "Reconnected to the database"), 1U) << log.dump();
    // An empty substring matches every critical line, so this checks that none was logged at all.
    EXPECT_EQ(log.countContaining(spdlog::level::critical, ""), 0U) << log.dump();

    const std::int64_t lapId = std::stoll(scalar("SELECT MAX(stint_lap_id) FROM `stint_lap`"));
    // One lap row: the lap is retried whole after reconnecting, not continued, and not stored
    // twice.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM `stint_lap`"), "1");
    // The telemetry row points at the lap id written by the retried attempt.
    EXPECT_EQ(scalar("SELECT lap_id FROM `lap_telemetry`"), std::to_string(lapId));
    EXPECT_EQ(storedStint(0).laps, 1);
    EXPECT_EQ(storedStint(0).best_lap_id, lapId);
    EXPECT_EQ(storedFeeds().size(), 1U);
    EXPECT_EQ(takePendingFeeds().size(), 1U);
}

TEST_F(LapTest, ALapIsStoredExactlyOnceWhateverFailsForNow)
{
    // Each case on a slot of its own; the link waits out what fails for now.
    enum class Fault { COMMIT_LANDED, COMMIT_LOST, DEADLOCK, NODE_NOT_READY };
    // Each case is run on its own slot, so its rows can be told apart by stint_id.
    struct Case {
        const char* label;
        Fault fault;
    };
    const Case cases[] = {{"commit cut off after it landed", Fault::COMMIT_LANDED},
                          {"commit cut off before it landed", Fault::COMMIT_LOST},
                          {"deadlock on the lap's insert", Fault::DEADLOCK},
                          {"cluster node not ready", Fault::NODE_NOT_READY}};
    // The link connects through the proxy, which can cut the connection around the next COMMIT.
    TestSupport::CommitCutProxy proxy(*database.config());
    DB::Connection link(proxy.settings());
    const std::atomic<bool> keepTrying = true;
    DB::RetryPolicy policy;
    policy.keepTrying = &keepTrying;
    policy.firstDelay = std::chrono::milliseconds(10);
    link.setRetryPolicy(policy);
    // Each counted refusal refuses lap inserts with the SQLSTATE, error number and message given,
    // but only as many times as refuseNext allows.
    const TestSupport::CountedRefusal deadlock(database, "deadlock", "INSERT", "stint_lap",
                                               {"40001", 1213, "Deadlock (test)"});
    const TestSupport::CountedRefusal notReady(database, "not_ready", "INSERT", "stint_lap",
                                               {"08S01", 1047, "WSREP (test)"});

    for (std::size_t slot = 0; slot < std::size(cases); ++slot) {
        const Case& c = cases[slot];
        SCOPED_TRACE(c.label);
        state.handleCarUpdate(link, carUpdate(static_cast<std::uint8_t>(slot), 220, 0, 0.1f));
        switch (c.fault) {
        case Fault::COMMIT_LANDED:
            // The connection is cut after the commit reached the server, so a blind retry would
            // store the lap twice.
            proxy.cutNextCommit(TestSupport::CommitCutProxy::Cut::AFTER_COMMIT);
            break;
        case Fault::COMMIT_LOST:
            // The connection is cut before the commit reached the server, so the lap must be
            // written again.
            proxy.cutNextCommit(TestSupport::CommitCutProxy::Cut::BEFORE_COMMIT);
            break;
        case Fault::DEADLOCK:
            // Refuses the next two lap inserts; the third attempt goes through.
            deadlock.refuseNext(2);
            break;
        case Fault::NODE_NOT_READY:
            notReady.refuseNext(2);
            break;
        }
        LogCapture log;
        // Each slot gets its own time (90000 + 100 × slot, e.g. 90300 for slot 3), so the feed
        // check below finds exactly its entry.
        state.handleLapCompleted(link, lapCompleted(static_cast<std::uint8_t>(slot), 90000 + 100 * static_cast<std::uint32_t>(slot)));
        // An empty substring matches every critical line, so no attempt may reach critical level.
        EXPECT_EQ(log.countContaining(spdlog::level::critical, ""), 0U) << log.dump();

        const std::string stint = std::to_string(state.userStates[slot].stint.session_stint_id);
        // Exactly one lap row per stint, whichever fault was injected.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM `stint_lap` WHERE stint_id = " + stint), "1");
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM `lap_telemetry` JOIN `stint_lap` ON lap_id = stint_lap_id "
                         "WHERE stint_id = " + stint),
                  "1");
        EXPECT_EQ(storedStint(slot).laps, 1);
        EXPECT_EQ(storedStint(slot).valid_laps, 1);
        EXPECT_EQ(state.userStates[slot].stint.laps, 1);
        EXPECT_EQ(storedStint(slot).best_lap_id,
                  std::stoll(scalar("SELECT stint_lap_id FROM `stint_lap` WHERE stint_id = " + stint)));
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM `session_feed` WHERE detail = '" + lapTimeDetail(slot, 90000 + 100 * static_cast<std::int32_t>(slot)) + "'"), "1");
    }
    // Only the two commit cases use the proxy, so it cut exactly twice.
    EXPECT_EQ(proxy.cuts(), 2);
}

TEST_F(LapTest, InfoLinesAboutSingleReportsCannotFloodTheLog)
{
    // A stream of reports, as forged or mutated datagrams may bring: the
    // first lines of a minute are logged in full, the rest only counted.
    constexpr int REPORTS = 250;
    // Out of the 250 reports, the first 200 info lines are logged in full.
    constexpr std::size_t IN_FULL = 200;
    LogCapture log;
    for (int i = 0; i < REPORTS; ++i) {
        state.handleLogSectorTime(0, 0, 30000 + i);
    }
    EXPECT_EQ(log.countContaining(spdlog::level::info, "Sector Times for"), IN_FULL);
    // The last report, 30000 + 249 = 30249, is still applied even though its line was not logged
    // in full.
    EXPECT_EQ(state.userStates[0].lap.sector_1, 30000 + REPORTS - 1) << "every report is still handled";
}

TEST_F(LapTest, ReportsThatAreIgnored)
{
    LogCapture log;
    // A slot index one past the end is logged at debug level and ignored.
    state.handleLapCompleted(connection, lapCompleted(static_cast<std::uint8_t>(state.userStates.size()), 90000));
    EXPECT_EQ(log.countContaining(spdlog::level::debug, "Ignoring lap completed for car"), 1U);

    // A slot whose driver is not known yet (the writer started mid-session):
    // nothing may be stored for nobody, and the session best stays untouched.
    const std::string stintsBefore = scalar("SELECT COUNT(*) FROM `session_stint`");
    // Clears slot 3's user so that the slot has no known driver.
    state.userStates[3].user = Model::User();
    state.handleLapCompleted(connection, lapCompleted(3, 80000));
    EXPECT_EQ(log.countContaining(spdlog::level::debug, "Keeping a lap of car 3 until its driver is known"), 1U);
    // The lap is kept on the slot instead of being stored or dropped.
    EXPECT_EQ(state.userStates[3].keptLaps.size(), 1U);
    state.handleClientEvent(connection, collision(AC::UDP::ClientEvent::COLLISION_WITH_ENV, 3, 0, 50.0f));
    // A collision whose car slot has no driver is logged and ignored.
    EXPECT_EQ(log.countContaining(spdlog::level::debug, "no driver in this car slot"), 1U);
    state.handleClientEvent(connection, collision(AC::UDP::ClientEvent::COLLISION_WITH_CAR, 0, 3, 50.0f));
    // A collision whose other car slot has no driver is logged with a different message and also
    // ignored.
    EXPECT_EQ(log.countContaining(spdlog::level::debug, "no driver in that car slot"), 1U);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM `session_stint`"), stintsBefore);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM `session_feed`"), "0");
    // The unreached initial value shows that the kept 80000 lap did not touch the session best.
    EXPECT_EQ(state.overallBestLapTime, 1000000000);

    // With no current session, the lap, tyre and sector handlers each log once and change nothing.
    state.currentSession.reset();
    state.handleLapCompleted(connection, lapCompleted(0, 90000));
    state.handleTyreChange(connection, 0, "M");
    state.handleLogSectorTime(0, 0, 30000);
    EXPECT_EQ(log.countContaining(spdlog::level::debug, "no session is running"), 3U);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM `stint_lap`"), "0");
    EXPECT_EQ(state.userStates[0].tyre, "");
    EXPECT_EQ(state.userStates[0].lap.sector_1, 0);
    EXPECT_EQ(row(0).laps, 0);
}

namespace {

class RaceLapTest : public LapTest {
protected:
    // Races start with the argument 2 in place of practice's 4.
    void SetUp() override { startSession(Model::Session::RACE, 2); }
};

} // namespace

TEST_F(RaceLapTest, SectorBestsCountEveryLapInARace)
{
    // In a race, sector reports enter bestSectors right away, unlike the practice check in
    // SectorReportsUpdateTheLapAndRow.
    state.handleLogSectorTime(0, 0, 31000);
    state.handleLogSectorTime(0, 1, 26000);
    EXPECT_EQ(row(0).bestSectors, (LB::LapTimes{0, 31000, 26000, 0}));
    completeLap(0, 92000, 1); // a cut lap still gives its sectors
    // Sector 3 of the cut lap is 92000 - 31000 - 26000 = 35000. It counts for sector bests but not
    // for the best lap.
    EXPECT_EQ(row(0).bestSectors, (LB::LapTimes{0, 31000, 26000, 35000}));
    EXPECT_EQ(row(0).bestLap, LB::LapTimes{});

    state.handleLogSectorTime(0, 0, 32000);
    state.handleLogSectorTime(0, 1, 24000);
    completeLap(0, 91000);
    // The best of each sector is taken on its own across laps: 31000 from lap 1, 24000 from lap 2
    // and 35000 from both.
    EXPECT_EQ(row(0).bestSectors, (LB::LapTimes{0, 31000, 24000, 35000}));
    EXPECT_EQ(row(0).bestLap, (LB::LapTimes{91000, 32000, 24000, 35000}));
}

TEST_F(RaceLapTest, ChequeredFlagEndsTheStint)
{
    state.handleLogSectorTime(0, 0, 30000);
    LogCapture log;
    // The last argument marks the lap as the one that took the chequered flag.
    const std::int64_t lapId = completeLap(0, 90000, 0, 0.98f, true);
    const auto& slot = state.userStates[0];
    EXPECT_TRUE(storedStint(0).is_finished);
    // The slot keeps the finished lap's id instead of starting a new lap.
    EXPECT_EQ(slot.lap.stint_lap_id, lapId) << "no new lap after the flag";
    const LB::LeaderBoardEntry r = row(0);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.currentLap, LB::LapTimes{}) << "cleared in a race";
    EXPECT_EQ(r.lastLapTime, 90000);
    EXPECT_EQ(log.count(spdlog::level::info, who(0) + " received chequered flag"), 1U);
    // Drops the feed entries from the finishing lap, so the check at the end sees only what later
    // reports queue.
    takePendingFeeds();

    // Later reports for the car change nothing.
    state.handleLapCompleted(connection, lapCompleted(0, 95000));
    state.handleCarUpdate(connection, carUpdate(0, 300, 0, 0.0625f));
    state.handleClientEvent(connection, collision(AC::UDP::ClientEvent::COLLISION_WITH_ENV, 0, 250, 50.0f));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM `stint_lap`"), "1");
    EXPECT_EQ(row(0).laps, 1);
    // The later report's x of 300 is not taken into the row.
    EXPECT_NE(row(0).carState.x, 300);
    // The later collision does not count as a crash on the kept lap.
    EXPECT_EQ(slot.lap.crashes, 0);
    EXPECT_TRUE(takePendingFeeds().empty());
}
