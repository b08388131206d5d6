/*
 * Tests for LeaderBoard. They cover how rows are keyed and created, what unknown ids return, and
 * which session feeds get queued. They also cover how car-info reports reconcile with existing
 * rows, the race and qualifying comparators, and snapshots that sort the board and spend a byte
 * budget. Each test builds its own board, so no state carries over between tests. The helpers fill
 * only the fields that a keying rule or a comparator reads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include "lb/LeaderBoard.hpp"
#include "support/LogCapture.hpp"

using Velmora::LB::CONNECTION_STATUS;
using Velmora::LB::LeaderBoard;
using Velmora::LB::LeaderBoardEntry;
using Velmora::LB::LeaderBoardID;
using Velmora::LB::LeaderBoardIDHash;
using Velmora::LB::TRACK_STATUS;
using Velmora::Model::SessionFeed;
using Velmora::TestSupport::LogCapture;

namespace {

// A default session with only the team-event flag set. Whether the team id or the driver and car
// pick a row depends on this flag.
Velmora::LB::LeaderBoardSession teamEvent(bool isTeamEvent)
{
    Velmora::LB::LeaderBoardSession session;
    session.isTeamEvent = isTeamEvent;
    return session;
}

// Only laps and nsp are set, the two fields compareAsRace is tried on here.
LeaderBoardEntry raceRow(std::int32_t laps, float nsp)
{
    LeaderBoardEntry row;
    row.laps = laps;
    row.carState.nsp = nsp;
    return row;
}

// Only connection status and best lap time are set, the two things the qualifying cases vary.
LeaderBoardEntry qualiRow(CONNECTION_STATUS status, std::int32_t bestLap)
{
    LeaderBoardEntry row;
    row.connectionStatus = status;
    row.bestLap.time = bestLap;
    return row;
}

} // namespace

TEST(LeaderBoardIDTest, HashAndEquality)
{
    const LeaderBoardIDHash hash;
    // Fields are team, user, car, hashed as team ^ (user << 1) ^ (car << 2). For {5, 3, 1} that is
    // 5 ^ 6 ^ 4 = 7.
    EXPECT_EQ(hash({5, 3, 1}), std::size_t{5 ^ (3 << 1) ^ (1 << 2)});
    // The shifts wrap on 64 bits rather than overflow.
    EXPECT_EQ(hash({0, std::numeric_limits<std::int64_t>::min(), 0}), std::size_t{0});
    // -1 converts to all one bits, and the zero user and car add nothing, so the hash is all ones.
    EXPECT_EQ(hash({-1, 0, 0}), ~std::size_t{0});
    // Equality compares all three fields, so a different car id alone is enough to make two ids
    // unequal.
    EXPECT_EQ((LeaderBoardID{1, 2, 3}), (LeaderBoardID{1, 2, 3}));
    EXPECT_NE((LeaderBoardID{1, 2, 3}), (LeaderBoardID{1, 2, 4}));
}

TEST(LeaderBoardTest, RowsAreKeyedByTeamInTeamEventsAndByDriverAndCarOtherwise)
{
    // first is inserted and second is probed; sameRow says whether second resolves to first's row.
    struct Case {
        bool teamEvent;
        LeaderBoardID first, second;
        bool sameRow;
    };
    const Case cases[] = {
        {true, {7, 1, 10}, {7, 2, 11}, true},   // team mate in another car: the team's row
        {true, {7, 1, 10}, {8, 1, 10}, false},  // other team
        {false, {0, 1, 10}, {0, 1, 11}, false}, // same driver, other car
        {false, {0, 1, 10}, {0, 2, 10}, false}, // other driver, same car
        {false, {3, 1, 10}, {4, 1, 10}, true},  // team id ignored outside team events
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "team event " << c.teamEvent << " second user " << c.second.userId);
        LeaderBoard board;
        board.startSession(teamEvent(c.teamEvent));
        // insert returns true only when it makes a new row.
        EXPECT_TRUE(board.insert(LeaderBoardEntry(c.first, CONNECTION_STATUS::LOADING, TRACK_STATUS::PIT_LANE)));
        EXPECT_EQ(board.position(c.first), 0U);
        // When second maps to another row, position gives nullopt, which never equals 0.
        EXPECT_EQ(board.position(c.second) == 0U, c.sameRow);
        // An insert whose key already has a row is refused and returns false. So on a shared row
        // the second insert adds nothing.
        EXPECT_EQ(board.insert(LeaderBoardEntry(c.second, CONNECTION_STATUS::LOADING, TRACK_STATUS::PIT_LANE)),
                  !c.sameRow);
        EXPECT_EQ(board.rows().size(), c.sameRow ? 1U : 2U);
        // The row keeps the full id it was created with.
        EXPECT_EQ(board.rows()[0].id, c.first);
    }
}

TEST(LeaderBoardTest, AppendedRowHasTheNewRowValuesAndIsIndexed)
{
    LeaderBoard board;
    board.insert(LeaderBoardEntry({0, 1, 1}, CONNECTION_STATUS::CONNECTED, TRACK_STATUS::ON_TRACK));
    board.insert(LeaderBoardEntry({0, 2, 1}, CONNECTION_STATUS::LOADING, TRACK_STATUS::PIT_LANE));
    // Rows are appended, so the second insert takes index 1.
    EXPECT_EQ(board.position({0, 2, 1}), 1U);
    const LeaderBoardEntry row = board.row({0, 2, 1}).value();
    EXPECT_EQ(row.connectionStatus, CONNECTION_STATUS::LOADING);
    EXPECT_EQ(row.trackStatus, TRACK_STATUS::PIT_LANE);
    EXPECT_FALSE(row.finished);
    EXPECT_EQ(row.laps, 0);
    EXPECT_EQ(row.carState.tyre, "");
    // A new row starts with gap and interval at -1 and positionChange at 0, whatever the
    // constructor arguments were.
    EXPECT_EQ(row.gap, -1);
    EXPECT_EQ(row.interval, -1);
    EXPECT_EQ(row.positionChange, 0);
}

TEST(LeaderBoardTest, UnknownIdAnswers)
{
    LeaderBoard board;
    // Each lookup on a missing id returns a neutral answer rather than throwing: nullopt, 0 for
    // nsp, DISCONNECTED for status.
    EXPECT_EQ(board.position({0, 9, 9}), std::nullopt);
    EXPECT_EQ(board.row({0, 9, 9}), std::nullopt);
    bool edited = false;
    EXPECT_FALSE(board.update({0, 9, 9}, [&edited](LeaderBoardEntry&) { edited = true; }));
    EXPECT_FALSE(edited) << "no row, no edit";
    EXPECT_TRUE(board.rows().empty()) << "an update never creates a row";
    EXPECT_EQ(board.getNSP({0, 9, 9}), 0.0F);
    EXPECT_EQ(board.getConnectionStatus({0, 9, 9}), CONNECTION_STATUS::DISCONNECTED);
    // The default session starts both grips at -1 and has a start time above the bound checked
    // below.
    EXPECT_EQ(board.session().startGrip, -1.0F);
    EXPECT_EQ(board.session().currentGrip, -1.0F);
    EXPECT_GT(board.session().startTime, 1600000000000000);
    board.insert(LeaderBoardEntry({0, 9, 9}, CONNECTION_STATUS::LOADING, TRACK_STATUS::PIT_LANE));
    // With the row present, update runs the edit and returns true, and getNSP sees the edited
    // value.
    EXPECT_TRUE(board.update({0, 9, 9}, [](LeaderBoardEntry& row) { row.carState.nsp = 0.25F; }));
    EXPECT_EQ(board.getNSP({0, 9, 9}), 0.25F);
    EXPECT_EQ(board.getConnectionStatus({0, 9, 9}), CONNECTION_STATUS::LOADING);
}

TEST(LeaderBoardTest, OnlySavedFeedEntriesAreQueued)
{
    LeaderBoard board;
    SessionFeed unsaved;
    unsaved.detail = "{}";
    // A feed left with its default session_feed_id is not queued.
    board.handleSessionFeed(unsaved);
    SessionFeed saved;
    saved.session_feed_id = 12;
    saved.detail = "{\"user_id\":1}";
    board.handleSessionFeed(saved);
    const std::vector<SessionFeed> pending = board.takePendingFeeds();
    ASSERT_EQ(pending.size(), 1U);
    EXPECT_EQ(pending[0].session_feed_id, 12);
    EXPECT_EQ(pending[0].detail, saved.detail);
    // takePendingFeeds hands over the queue and empties it, so the second call returns nothing.
    EXPECT_TRUE(board.takePendingFeeds().empty());
}

TEST(LeaderBoardTest, CarInfoReconciliation)
{
    // nullopt in before means the board has no row to start with; in after it means no row is
    // expected afterwards.
    constexpr auto NO_ROW = std::nullopt;
    struct Case {
        std::optional<CONNECTION_STATUS> before;
        bool connected;
        std::optional<CONNECTION_STATUS> after;
        const char* warning; // nullptr: no log line at all
    };
    const Case cases[] = {
        {NO_ROW, true, CONNECTION_STATUS::CONNECTED, "Found a connected car without driver connected previously."},
        {CONNECTION_STATUS::LOADING, true, CONNECTION_STATUS::CONNECTED,
         "Found a connected driver whose status is not loaded."},
        {CONNECTION_STATUS::DISCONNECTED, true, CONNECTION_STATUS::CONNECTED,
         "Found a connected driver whose status is not loaded."},
        {CONNECTION_STATUS::CONNECTED, false, CONNECTION_STATUS::DISCONNECTED,
         "Found a zombie car. Marking it disconnected"},
        {CONNECTION_STATUS::LOADING, false, CONNECTION_STATUS::DISCONNECTED, nullptr},
        {CONNECTION_STATUS::DISCONNECTED, false, CONNECTION_STATUS::DISCONNECTED, nullptr},
        {NO_ROW, false, NO_ROW, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "connected " << c.connected << " before "
                                        << (c.before ? static_cast<int>(*c.before) : -1));
        LeaderBoard board;
        // This is a team event, so {4, 2, 20} falls on the row of {4, 1, 20}: same team, different
        // user.
        board.startSession(teamEvent(true));
        if (c.before) {
            board.insert(LeaderBoardEntry({4, 1, 20}, *c.before, TRACK_STATUS::ON_TRACK));
        }
        LogCapture log;
        // A connected report on a row that is not CONNECTED, or where no row exists, marks it
        // CONNECTED and warns. A disconnected report always leaves DISCONNECTED, but warns only
        // when the row was CONNECTED, and makes no row when none exists.
        board.handleCarInfo({4, 2, 20}, c.connected);

        // Exactly one log line when a warning is expected, none otherwise; log.dump() prints the
        // captured lines on failure.
        EXPECT_EQ(log.lines().size(), c.warning ? 1U : 0U) << log.dump();
        if (c.warning) {
            EXPECT_EQ(log.count(spdlog::level::warn, c.warning), 1U) << log.dump();
        }
        const std::optional<LeaderBoardEntry> found = board.row({4, 2, 20});
        ASSERT_EQ(found.has_value(), c.after.has_value());
        if (!c.after) {
            continue;
        }
        const LeaderBoardEntry& row = *found;
        EXPECT_EQ(row.connectionStatus, *c.after);
        // A driver reported connected is now the row's driver.
        EXPECT_EQ(row.id.userId, c.connected ? 2 : 1);
        // An existing row keeps its track status; a row created here starts in the pit lane.
        EXPECT_EQ(row.trackStatus, c.before ? TRACK_STATUS::ON_TRACK : TRACK_STATUS::PIT_LANE);
    }
}

TEST(LeaderBoardTest, RaceOrder)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        LeaderBoardEntry a, b;
        bool aFirst, bFirst;
    };
    const Case cases[] = {
        {raceRow(5, 0.1F), raceRow(4, 0.9F), true, false},  // more laps wins whatever the nsp
        {raceRow(4, 0.6F), raceRow(4, 0.5F), true, false},  // then the larger nsp
        {raceRow(4, 0.5F), raceRow(4, 0.5F), false, false}, // equal: no order
        {raceRow(4, nan), raceRow(4, 0.0F), false, false},  // NaN counts as 0
        {raceRow(4, 0.1F), raceRow(4, nan), true, false},
        {raceRow(4, nan), raceRow(3, 0.9F), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.laps << "/" << c.a.carState.nsp << " vs " << c.b.laps << "/"
                                        << c.b.carState.nsp);
        EXPECT_EQ(LeaderBoard::compareAsRace(c.a, c.b), c.aFirst);
        // Checking both orders shows the ordering is strict: for ties both calls are false.
        EXPECT_EQ(LeaderBoard::compareAsRace(c.b, c.a), c.bFirst);
    }
}

TEST(LeaderBoardTest, QualifyingOrder)
{
    using enum CONNECTION_STATUS;
    struct Case {
        LeaderBoardEntry a, b;
        bool aFirst, bFirst;
    };
    const Case cases[] = {
        {qualiRow(CONNECTED, 0), qualiRow(LOADING, 80000), true, false}, // status first
        {qualiRow(LOADING, 90000), qualiRow(DISCONNECTED, 80000), true, false},
        {qualiRow(CONNECTED, 90000), qualiRow(CONNECTED, 0), true, false}, // no best lap sinks
        {qualiRow(CONNECTED, 0), qualiRow(CONNECTED, 0), false, false},
        {qualiRow(CONNECTED, 90000), qualiRow(CONNECTED, 90500), true, false},
        {qualiRow(CONNECTED, 90000), qualiRow(CONNECTED, 90000), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.a.connectionStatus) << "/" << c.a.bestLap.time << " vs "
                                        << static_cast<int>(c.b.connectionStatus) << "/" << c.b.bestLap.time);
        EXPECT_EQ(LeaderBoard::compareAsQuali(c.a, c.b), c.aFirst);
        EXPECT_EQ(LeaderBoard::compareAsQuali(c.b, c.a), c.bFirst);
    }
}

// std::sort needs a strict weak ordering; NaN positions must not break it.
TEST(LeaderBoardTest, RaceSortSurvivesNonFinitePositions)
{
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity()};
    // A fixed seed makes the 400 rows the same on every run.
    std::mt19937 random(7);
    std::vector<LeaderBoardEntry> rows;
    for (int i = 0; i < 400; ++i) {
        // Every third row gets NaN, +inf or -inf in turn (i % 9 / 3 gives 0, 1, 2 for i = 0, 3, 6,
        // then repeats). The other rows get a value from 0 to 0.999, with laps from 0 to 3.
        const float nsp = i % 3 == 0 ? specials[i % 9 / 3] : static_cast<float>(random() % 1000) / 1000.0F;
        rows.push_back(raceRow(static_cast<std::int32_t>(random() % 4), nsp));
    }
    std::sort(rows.begin(), rows.end(), &LeaderBoard::compareAsRace);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        // After sorting, no row may rank ahead of the row before it.
        EXPECT_FALSE(LeaderBoard::compareAsRace(rows[i], rows[i - 1])) << "rows " << i - 1 << " and " << i;
    }
}

TEST(LeaderBoardTest, InsertOrUpdateEditsOnlyAnExistingRow)
{
    LeaderBoard board;
    LeaderBoardEntry fresh({0, 1, 1}, CONNECTION_STATUS::LOADING, TRACK_STATUS::PIT_LANE);
    fresh.laps = 7;
    int edits = 0;
    const auto edit = [&edits](LeaderBoardEntry& row) {
        ++edits;
        row.connectionStatus = CONNECTION_STATUS::CONNECTED;
    };
    // For an unknown key the row is stored as given: the edit is not run and the call returns
    // true.
    EXPECT_TRUE(board.insertOrUpdate(fresh, edit));
    EXPECT_EQ(edits, 0) << "a new row is taken as given";
    EXPECT_EQ(board.row({0, 1, 1})->laps, 7);
    EXPECT_EQ(board.row({0, 1, 1})->connectionStatus, CONNECTION_STATUS::LOADING);

    fresh.laps = 0;
    // For a known key only the edit is applied and the call returns false. The laps of 0 in fresh
    // therefore do not overwrite the stored 7.
    EXPECT_FALSE(board.insertOrUpdate(fresh, edit));
    EXPECT_EQ(edits, 1);
    EXPECT_EQ(board.row({0, 1, 1})->laps, 7) << "an existing row keeps what the edit leaves alone";
    EXPECT_EQ(board.row({0, 1, 1})->connectionStatus, CONNECTION_STATUS::CONNECTED);
    EXPECT_FALSE(board.insert(fresh));
    EXPECT_EQ(board.rows().size(), 1U);

    // An edit may also write the session fields, under the same lock.
    EXPECT_TRUE(board.update({0, 1, 1}, [](LeaderBoardEntry&, Velmora::LB::LeaderBoardSession& session) {
        session.currentGrip = 0.97F;
    }));
    EXPECT_EQ(board.session().currentGrip, 0.97F);
}

TEST(LeaderBoardTest, SnapshotSortsTakesWhatFitsAndLeavesTheRestQueued)
{
    constexpr std::int64_t START = 1700000000000000;
    LeaderBoard board;
    Velmora::LB::LeaderBoardSession session;
    session.isRace = true;
    session.sessionId = 9;
    session.elapsedMs = 1000;
    session.startTime = START;
    // The board takes its session number, race flag, elapsed time and start time from this
    // session.
    board.startSession(session);
    for (const std::int32_t laps : {1, 3, 2}) {
        // User and car ids equal the lap count, and rows go in as laps 1, 3, 2.
        LeaderBoardEntry row({0, laps, laps}, CONNECTION_STATUS::CONNECTED, TRACK_STATUS::ON_TRACK);
        row.laps = laps;
        board.insert(row);
    }
    for (std::int64_t id = 1; id <= 3; ++id) {
        SessionFeed feed;
        feed.session_feed_id = id;
        // Feeds 1, 2, 3 are queued in that order.
        board.handleSessionFeed(feed);
    }
    // Ten bytes a record, room for five: the three rows and the first two entries.
    Velmora::LB::SnapshotBudget budget;
    budget.room = 50;
    // 255 records is far above the five that fit, so here only room limits the snapshot.
    budget.maxRecords = 255;
    budget.rowBytes = [](const LeaderBoardEntry&) -> std::size_t { return 10; };
    budget.feedBytes = [](const SessionFeed&) -> std::size_t { return 10; };
    Velmora::LB::LeaderBoardSnapshot snapshot;
    // The snapshot is taken 2000000 after the start time. With elapsedMs 1000 the result is 3000,
    // so the gap counts as 2000 ms.
    board.takeSnapshot(snapshot, START + 2000000, budget);

    EXPECT_EQ(snapshot.sessionId, 9);
    EXPECT_TRUE(snapshot.isRace);
    EXPECT_EQ(snapshot.elapsedMs, 3000);
    ASSERT_EQ(snapshot.rows.size(), 3U);
    const std::vector<LeaderBoardEntry> table = board.rows();
    for (std::size_t i = 0; i < 3; ++i) {
        // The rows come out in race order by laps: 3, 2, 1.
        EXPECT_EQ(snapshot.rows[i].laps, static_cast<std::int32_t>(3 - i)) << "race order";
        EXPECT_EQ(table[i].id, snapshot.rows[i].id) << "the table keeps the order it was sent in";
        EXPECT_EQ(board.position(snapshot.rows[i].id), i);
    }
    // The laps-2 row sat at index 2 and is now at index 1, a change of +1.
    EXPECT_EQ(snapshot.rows[1].positionChange, 1) << "laps 2 climbed from third";
    ASSERT_EQ(snapshot.feeds.size(), 2U);
    // Feeds are taken oldest first, so the second one sent has id 2.
    EXPECT_EQ(snapshot.feeds[1].session_feed_id, 2);
    const std::vector<SessionFeed> left = board.takePendingFeeds();
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(left[0].session_feed_id, 3);
}
