/*
 * Checks how `SessionStint` moves between memory and the `session_stint` table. `save` inserts
 * while the key is 0 and updates afterwards, writing zero references as NULL. `refresh` reads
 * NULLs back as zeros. `finish` stamps only the end time, inside a transaction that rolls back on
 * refusal. `finishOpenStintsAtLastLap` closes one session's unstamped stints from their laps. The
 * `stint()` helper gives every test the same starting values, and `toString` is compared to check
 * whole records.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/SessionStint.hpp"
#include "support/LogCapture.hpp"
#include "RecordTestSupport.hpp"

using namespace Velmora;
using Model::SessionStint;
using TestSupport::at;
using TestSupport::LogCapture;

namespace {

class SessionStintTest : public TestSupport::RecordTest {};

// The key stays 0 so the first `save` inserts. `started_at` and `finished_at` are both
// `at(1700000000, 250000)`, which lets tests check microsecond storage.
SessionStint stint()
{
    SessionStint s;
    s.user_id = 11;
    s.team_member_id = 0;
    s.session_id = 4;
    s.car_id = 7;
    s.best_lap_id = 0;
    s.game_car_id = 3;
    s.laps = 5;
    s.valid_laps = 4;
    s.is_finished = false;
    s.started_at = at(1700000000, 250000);
    s.finished_at = at(1700000000, 250000);
    return s;
}

} // namespace

// `team_member_id` and `best_lap_id` are written as NULL only when they are 0; other values,
// negatives included, are stored as they are. On insert, `best_lap_id` is NULL in every case, and
// only the update writes it: 57 is NULL after insert and 57 after the second save.
TEST_F(SessionStintTest, OnlyZeroReferencesAreWrittenAsNull)
{
    struct Case {
        std::int64_t teamMemberId;
        std::int64_t bestLapId;
        const char* afterInsert; // team_member_id|best_lap_id as stored
        const char* afterUpdate;
    };
    const Case cases[] = {
        {0, 0, "NULL|NULL", "NULL|NULL"},
        {5, 57, "5|NULL", "5|57"},
        {0, 57, "NULL|NULL", "NULL|57"},
        {-3, -2, "-3|NULL", "-3|-2"},
    };
    const std::string stored =
        "SELECT CONCAT(IFNULL(team_member_id, 'NULL'), '|', IFNULL(best_lap_id, 'NULL')) FROM `session_stint` "
        "WHERE session_stint_id=";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.teamMemberId) + ", " + std::to_string(c.bestLapId));
        SessionStint s = stint();
        s.team_member_id = c.teamMemberId;
        s.best_lap_id = c.bestLapId;
        // With key 0 this save inserts and sets `session_stint_id`. The second save below then
        // updates the same row.
        s.save(connection);
        ASSERT_GT(s.session_stint_id, 0);
        EXPECT_EQ(scalar(stored + std::to_string(s.session_stint_id)), c.afterInsert);
        s.save(connection);
        EXPECT_EQ(scalar(stored + std::to_string(s.session_stint_id)), c.afterUpdate);

        SessionStint reloaded;
        reloaded.session_stint_id = s.session_stint_id;
        // Both references are preset to 99, so reading 0 proves that `refresh` turned NULL into 0
        // rather than leaving the old value.
        reloaded.team_member_id = 99;
        reloaded.best_lap_id = 99;
        reloaded.refresh(connection);
        EXPECT_EQ(reloaded.team_member_id, c.teamMemberId); // NULL reads back as 0
        EXPECT_EQ(reloaded.best_lap_id, c.bestLapId);
    }
}

// Insert writes `is_finished` true as 1. `at(1700000000, 250000)` is stored with all six
// fractional digits as .250000, and `finished_at` is left NULL.
TEST_F(SessionStintTest, SavesTheOtherColumnsAndRefreshesThemBack)
{
    SessionStint s = stint();
    s.is_finished = true;
    s.save(connection);
    EXPECT_EQ(scalar("SELECT CONCAT_WS('|', user_id, session_id, car_id, game_car_id, laps, valid_laps, is_finished, "
                     "started_at, IFNULL(finished_at, 'NULL')) FROM `session_stint`"),
              "11|4|7|3|5|4|1|2023-11-14 22:13:20.250000|NULL");

    SessionStint reloaded;
    reloaded.session_stint_id = s.session_stint_id;
    // `finished_at` is preset, so the comparison proves `refresh` resets it to the default time
    // when the column is NULL.
    reloaded.finished_at = at(5);
    reloaded.refresh(connection);
    s.finished_at = {}; // the row has none yet
    EXPECT_EQ(reloaded.toString(), s.toString());
}

// NULL ids and counters read as 0. `is_finished` stored as 2 reads as false, so only 1 means
// finished. The stored `started_at` reads as `at(1704067200)`, and a NULL `finished_at` gives the
// default `TimePoint`. The preset values of `stint()` show that every field is overwritten.
TEST_F(SessionStintTest, RefreshReadsNullCountersAsZeroAndOnlyOneAsFinished)
{
    database.execute("INSERT INTO `session_stint` (session_stint_id, user_id, team_member_id, session_id, car_id, "
                     "game_car_id, laps, valid_laps, best_lap_id, is_finished, started_at, finished_at) VALUES "
                     "(1, NULL, NULL, NULL, NULL, 2, NULL, NULL, NULL, 2, '2024-01-01 00:00:00', NULL)");
    SessionStint s = stint();
    s.session_stint_id = 1;
    s.is_finished = true;
    s.refresh(connection);
    EXPECT_EQ(s.user_id, 0);
    EXPECT_EQ(s.session_id, 0);
    EXPECT_EQ(s.car_id, 0);
    EXPECT_EQ(s.game_car_id, 2);
    EXPECT_EQ(s.laps, 0);
    EXPECT_EQ(s.valid_laps, 0);
    EXPECT_FALSE(s.is_finished);
    EXPECT_EQ(s.started_at, at(1704067200));
    EXPECT_EQ(s.finished_at, Util::TimePoint{});
}

// The update leaves the stored end time in place even though the in-memory `finished_at` was
// cleared. Only `finish` and `finishOpenStintsAtLastLap` set that column.
TEST_F(SessionStintTest, SaveNeverTouchesFinishedAt)
{
    SessionStint s = stint();
    s.save(connection);
    database.execute("UPDATE `session_stint` SET finished_at='2024-02-02 10:00:00.5'");
    s.finished_at = {};
    s.laps = 6;
    s.save(connection);
    EXPECT_EQ(scalar("SELECT CONCAT_WS('|', laps, finished_at) FROM `session_stint`"),
              "6|2024-02-02 10:00:00.500000");
}

// `finish` stores only the current time. The row keeps 5 laps and `is_finished` 0, while memory
// holds 9 laps. The expected text uses `formatSqlTimestamp` on the in-memory time, so memory and
// row must agree to the microsecond.
TEST_F(SessionStintTest, FinishStampsTheEndTimeOnly)
{
    SessionStint s = stint();
    s.save(connection);
    s.laps = 9; // not saved by finish
    const auto before = Util::currentSqlTimestamp();
    s.finish(connection);
    EXPECT_GE(s.finished_at, before);
    EXPECT_LE(s.finished_at, Util::currentSqlTimestamp());
    EXPECT_EQ(scalar("SELECT CONCAT_WS('|', laps, is_finished, finished_at) FROM `session_stint`"),
              "5|0|" + Util::formatSqlTimestamp(s.finished_at));
}

// With key 0, `finish` stamps the time in memory, updates no row and logs nothing. The stint saved
// beforehand stays NULL, so no row was matched by mistake.
TEST_F(SessionStintTest, FinishWithKeyZeroChangesNoRowButKeepsTheTime)
{
    SessionStint stored = stint();
    stored.save(connection);
    SessionStint unsaved = stint();
    LogCapture log;
    const auto before = Util::currentSqlTimestamp();
    unsaved.finish(connection);
    EXPECT_TRUE(log.lines().empty()) << log.dump();
    EXPECT_GE(unsaved.finished_at, before);
    EXPECT_EQ(scalar("SELECT IFNULL(finished_at, 'NULL') FROM `session_stint`"), "NULL");
}

// A refused update makes `finish` log once at critical instead of throwing. It rolls back, so no
// transaction stays open, and the row stays NULL while the in-memory time remains set.
TEST_F(SessionStintTest, FailedFinishIsLoggedAndRolledBack)
{
    SessionStint s = stint();
    s.save(connection);
    refuseAlways(database, "update", "UPDATE", "session_stint");
    LogCapture log;
    const auto before = Util::currentSqlTimestamp();
    EXPECT_NO_THROW(s.finish(connection));
    EXPECT_EQ(log.countContaining(spdlog::level::critical, "refused by the test"), 1u) << log.dump();
    EXPECT_FALSE(connection.inTransaction());
    EXPECT_GE(s.finished_at, before); // the in-memory time stays
    EXPECT_EQ(scalar("SELECT IFNULL(finished_at, 'NULL') FROM `session_stint`"), "NULL");
}

// A session row that an earlier run of the writer left: every stint of it
// never finished ends at its last lap (its start without one); one already
// finished keeps its end, another session's stints are untouched, and the
// chequered flag (is_finished) is never set by it.
TEST_F(SessionStintTest, FinishingOpenStintsEndsEachAtItsLastLap)
{
    struct Case {
        const char* label;
        std::int64_t session;
        bool chequered;
        const char* finishedAt; // stored before, SQL; NULL: never stamped
        std::vector<const char*> laps; // completion times of its laps
        const char* after; // is_finished|finished_at
    };
    // For example, case 1 has two laps and takes the later one, at .25 seconds. Case 2 has no lap
    // and takes its start time. Cases 3 and 4 already have an end and keep it. Case 5 is chequered
    // but unstamped, so it takes its lap while `is_finished` stays 1. Case 6 belongs to session 5
    // and stays NULL.
    const Case cases[] = {
        {"never stamped, with laps", 4, false, "NULL", {"2024-03-01 10:01:30", "2024-03-01 10:03:00.25"},
         "0|2024-03-01 10:03:00.250000"},
        {"never stamped, no lap", 4, false, "NULL", {}, "0|2024-03-01 10:00:00.000000"},
        {"left mid-lap after its last lap", 4, false, "'2024-03-01 10:02:10'", {"2024-03-01 10:01:30"},
         "0|2024-03-01 10:02:10.000000"},
        {"chequered flag taken", 4, true, "'2024-03-01 10:05:00'", {"2024-03-01 10:01:30"},
         "1|2024-03-01 10:05:00.000000"},
        {"chequered flag taken, never stamped", 4, true, "NULL", {"2024-03-01 10:01:30"},
         "1|2024-03-01 10:01:30.000000"},
        {"another session's", 5, false, "NULL", {"2024-03-01 10:01:30"}, "0|NULL"},
    };
    // Stint i + 1 is case i.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string id = std::to_string(i + 1);
        // Explicit ids let the laps name their stint. `finishedAt` is pasted into the SQL as
        // written, which is why the table quotes the times but leaves NULL bare.
        database.execute("INSERT INTO `session_stint` (session_stint_id, user_id, session_id, car_id, game_car_id, "
                         "is_finished, started_at, finished_at) VALUES (" +
                         id + ", 11, " + std::to_string(c.session) + ", 7, 3, " + (c.chequered ? "1" : "0") +
                         ", '2024-03-01 10:00:00', " + c.finishedAt + ")");
        for (const char* lap : c.laps) {
            database.execute("INSERT INTO `stint_lap` (stint_id, tyre, finished_at) VALUES (" + id + ", 'M', '" +
                             lap + "')");
        }
    }
    LogCapture log;
    SessionStint::finishOpenStintsAtLastLap(connection, 4);
    // The empty search text matches every critical line, so any critical line at all fails the
    // test.
    EXPECT_EQ(log.countContaining(spdlog::level::critical, ""), 0u) << log.dump();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string id = std::to_string(i + 1);
        EXPECT_EQ(scalar("SELECT CONCAT_WS('|', is_finished, IFNULL(finished_at, 'NULL')) FROM `session_stint` "
                         "WHERE session_stint_id = " +
                         id),
                  c.after)
            << c.label;
    }
}

// Every member is written as a bare number: `is_finished` as 1 and times as microseconds since the
// epoch. `at(1700000100, 1)` gives 1700000100000001, which must parse back as that same JSON
// number.
TEST(SessionStintJsonTest, WritesEveryMemberBare)
{
    SessionStint s = stint();
    s.session_stint_id = 21;
    s.team_member_id = 6;
    s.best_lap_id = 57;
    s.is_finished = true;
    s.finished_at = at(1700000100, 1);
    const std::string text = s.toString();
    EXPECT_EQ(text, "{\n"
                    "  \"session_stint_id\": 21\n"
                    ", \"user_id\": 11\n"
                    ", \"team_member_id\": 6\n"
                    ", \"session_id\": 4\n"
                    ", \"car_id\": 7\n"
                    ", \"best_lap_id\": 57\n"
                    ", \"game_car_id\": 3\n"
                    ", \"laps\": 5\n"
                    ", \"valid_laps\": 4\n"
                    ", \"is_finished\": 1\n"
                    ", \"started_at\": 1700000000250000\n"
                    ", \"finished_at\": 1700000100000001\n"
                    "}\n");
    EXPECT_EQ(nlohmann::json::parse(text)["finished_at"], 1700000100000001);
}
