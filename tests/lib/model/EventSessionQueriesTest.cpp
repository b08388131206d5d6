// The web server's event and session queries, with the closing of sessions
// that have gone quiet.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/Event.hpp"
#include "model/Session.hpp"
#include "support/LogCapture.hpp"
#include "support/RecordFixtures.hpp"
#include "RecordTestSupport.hpp"

using namespace Velmora;
using namespace std::chrono_literals;
using Model::Event;
using Model::Session;
using TestSupport::LogCapture;
using TestSupport::RecordFixtures;

namespace {

// Adds a reader for a session's stored is_finished flag and a RecordFixtures helper that inserts
// rows through the fixture's connection.
class EventSessionQueriesTest : public TestSupport::RecordTest {
protected:
    std::string finishedFlag(std::int64_t sessionId)
    {
        // Returns the flag as text, so tests compare with "0" or "1".
        return scalar("SELECT is_finished FROM `session` WHERE session_id=" + std::to_string(sessionId));
    }

    // Initialized after the base class, so the connection it takes is already set up.
    RecordFixtures rows{connection};
};

// Takes a pointer to the id member and keeps the records' order, so comparisons below also check
// ordering.
template <typename Record, typename Key>
std::vector<std::int64_t> ids(const std::vector<Record>& records, Key key)
{
    std::vector<std::int64_t> out;
    for (const auto& record : records) {
        out.push_back(record.*key);
    }
    return out;
}

std::vector<std::int64_t> eventIds(const std::vector<Event>& events)
{
    return ids(events, &Event::event_id);
}

std::vector<std::int64_t> sessionIds(const std::vector<Session>& sessions)
{
    return ids(sessions, &Session::session_id);
}

} // namespace

// getAll lists events by descending id and leaves out the event with id 0.
TEST_F(EventSessionQueriesTest, GetAllListsEveryEventButIdZeroHighestFirst)
{
    EXPECT_TRUE(Event::getAll(connection).empty());

    const auto first = rows.event(TestSupport::TRICKY_NAME, true);
    const auto second = rows.event("Second");
    const auto third = rows.event("Third");
    // NO_AUTO_VALUE_ON_ZERO makes MySQL store an explicit 0 instead of generating the next id, so
    // a row with id 0 really exists.
    database.execute("SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_AUTO_VALUE_ON_ZERO');"
                     "INSERT INTO `event` (event_id, track_config_id, name) VALUES (0, 0, 'hidden')");
    // Confirms the hidden row was stored, so its absence below comes from getAll itself.
    ASSERT_EQ(scalar("SELECT COUNT(*) FROM `event`"), "4");

    const auto events = Event::getAll(connection);
    EXPECT_EQ(eventIds(events), (std::vector<std::int64_t>{third.event_id, second.event_id, first.event_id}));
    // Every column is read back as stored.
    EXPECT_EQ(events.back().toString(), first.toString());
    EXPECT_EQ(events.back().name, TestSupport::TRICKY_NAME);
}

// An event is live only when its latest session has is_finished stored as 0; events come newest
// first, and getLiveEvents closes nothing, which the last check confirms.
TEST_F(EventSessionQueriesTest, LiveEventsAreThoseWhoseLatestSessionIsStoredUnfinished)
{
    // Latest session finished, an earlier one not: not live.
    const auto endedEvent = rows.event("ended");
    rows.session(endedEvent.event_id, Session::PRACTICE, false);
    rows.session(endedEvent.event_id, Session::RACE, true);
    // No session at all: not live.
    rows.event("empty");
    // Latest session unfinished but quiet for hours: still live (nothing is closed here).
    const auto quietEvent = rows.event("quiet");
    rows.session(quietEvent.event_id, Session::PRACTICE, true);
    const auto quiet = rows.session(quietEvent.event_id, Session::RACE, false, 5h);
    // Latest session with is_finished NULL: not live.
    const auto nullEvent = rows.event("null flag");
    const auto nullSession = rows.session(nullEvent.event_id, Session::RACE, false);
    database.execute("UPDATE `session` SET is_finished=NULL WHERE session_id=" +
                     std::to_string(nullSession.session_id));
    const auto runningEvent = rows.event("running", true);
    rows.session(runningEvent.event_id, Session::RACE, false);

    const auto live = Event::getLiveEvents(connection);
    EXPECT_EQ(eventIds(live), (std::vector<std::int64_t>{runningEvent.event_id, quietEvent.event_id}));
    EXPECT_EQ(live.front().toString(), runningEvent.toString());
    EXPECT_EQ(finishedFlag(quiet.session_id), "0");
}

// A missing session gives Event(0) with its defaults: not a team event and both durations -1.
TEST_F(EventSessionQueriesTest, FromSessionIdReadsTheSessionsEventOrTheBareEvent)
{
    const auto teamEvent = rows.event("team cup", true);
    const auto race = rows.session(teamEvent.event_id);
    EXPECT_EQ(Event::fromSessionId(connection, race.session_id).toString(), teamEvent.toString());

    // No such session: the event of id 0 with its defaults.
    const Event none = Event::fromSessionId(connection, 999);
    EXPECT_EQ(none.toString(), Event(0).toString());
    EXPECT_FALSE(none.team_event);
    EXPECT_EQ(none.practice_duration, -1);
    EXPECT_EQ(none.race_duration, -1);

    // A session whose event row is missing: that event id with the defaults.
    const auto orphan = rows.session(4242);
    EXPECT_EQ(Event::fromSessionId(connection, orphan.session_id).toString(), Event(4242).toString());
}

// The latest session of an event is the one with the highest id, whatever its start time.
TEST_F(EventSessionQueriesTest, LatestFromEventsTakesTheHighestSessionIdOfEachEvent)
{
    // An empty list of event ids returns an empty list.
    EXPECT_TRUE(Session::latestFromEvents(connection, {}).empty());

    const auto event = rows.event("three");
    rows.session(event.event_id, Session::PRACTICE, true);
    const auto newest = rows.session(event.event_id, Session::RACE, true);
    // An older start time does not matter: the id decides.
    database.execute("UPDATE `session` SET start_time='2001-01-01' WHERE session_id=" +
                     std::to_string(newest.session_id));
    const auto other = rows.event("other");
    const auto otherLatest = rows.session(other.event_id, Session::QUALIFYING, true);

    const auto latest = Session::latestFromEvent(connection, event.event_id);
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->session_id, newest.session_id);
    EXPECT_EQ(latest->type, Session::RACE);
    EXPECT_FALSE(Session::latestFromEvent(connection, 99));

    // Duplicate and unknown event ids add no rows: one event gives one session.
    const auto one = Session::latestFromEvents(connection, {event.event_id, event.event_id, 99});
    EXPECT_EQ(sessionIds(one), std::vector<std::int64_t>{newest.session_id});

    auto both = sessionIds(Session::latestFromEvents(connection, {other.event_id, event.event_id}));
    // Sorted because the order across events is not checked.
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, (std::vector<std::int64_t>{newest.session_id, otherLatest.session_id}));
}

// A session idle 61 seconds is closed by the read: only is_finished is set, and finish_time stays
// as stored in both the record and the row.
TEST_F(EventSessionQueriesTest, LatestFromEventsClosesAQuietSessionButOnlyItsFlag)
{
    const auto event = rows.event("quiet");
    const auto quiet = rows.session(event.event_id, Session::RACE, false, 61s);
    const std::string finishTime =
        scalar("SELECT finish_time FROM `session` WHERE session_id=" + std::to_string(quiet.session_id));

    const auto sessions = Session::latestFromEvents(connection, {event.event_id});
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions.front().is_finished);
    EXPECT_EQ(sessions.front().finish_time, quiet.finish_time);
    EXPECT_EQ(finishedFlag(quiet.session_id), "1");
    EXPECT_EQ(scalar("SELECT finish_time FROM `session` WHERE session_id=" + std::to_string(quiet.session_id)),
              finishTime);
}

// Worked cases: exactly 60 s idle stays open, 60 s plus 1 µs closes, and a time 5 s before the
// last activity never closes.
TEST_F(EventSessionQueriesTest, ClosingRuleBoundaryIsMoreThanSixtySeconds)
{
    const auto event = rows.event("boundary");
    struct Case {
        std::chrono::microseconds idle;
        bool closes;
    };
    for (const Case c : {Case{60'000'000us, false}, Case{60'000'001us, true}, Case{-5s, false}}) {
        SCOPED_TRACE(std::to_string(c.idle.count()) + " us idle");
        Session session = rows.session(event.event_id, Session::RACE, false);
        // Refreshing first makes last_activity the stored value, so the time passed is exactly
        // last_activity plus the case's idle.
        session.refresh(connection);
        session.closeIfStale(connection, session.last_activity + c.idle);
        EXPECT_EQ(session.is_finished, c.closes);
        EXPECT_EQ(finishedFlag(session.session_id), c.closes ? "1" : "0");
    }
}

// Closing writes only the flag and reloads the row, so the record picks up the writer's newer
// values; a session made active again after the read is left open.
TEST_F(EventSessionQueriesTest, ClosingWritesNothingButTheFlagAndKeepsTheWritersNewerValues)
{
    const auto event = rows.event("concurrent");
    Session read = rows.session(event.event_id, Session::RACE, false, 2min);
    read.refresh(connection);
    // Taken before either writer update, so the revived session's new last_activity lies after it.
    const Util::TimePoint now = Util::currentSqlTimestamp();

    // The writer updates the row after the web server read it, still quiet.
    database.execute("UPDATE `session` SET current_grip=0.5, elapsed_ms=777 WHERE session_id=" +
                     std::to_string(read.session_id));
    Session stale = read;
    stale.closeIfStale(connection, now);
    EXPECT_TRUE(stale.is_finished);
    EXPECT_EQ(stale.current_grip, 0.5f);
    EXPECT_EQ(stale.elapsed_ms, 777);
    EXPECT_EQ(scalar("SELECT CONCAT_WS('|', is_finished, current_grip, elapsed_ms) FROM `session` WHERE "
                     "session_id=" + std::to_string(read.session_id)),
              "1|0.5|777");

    // The writer brought the session back to life after the read: nothing is
    // closed and the record shows the stored row.
    Session revived = rows.session(event.event_id, Session::RACE, false, 2min);
    revived.refresh(connection);
    database.execute("UPDATE `session` SET last_activity=UTC_TIMESTAMP(6), laps=9 WHERE session_id=" +
                     std::to_string(revived.session_id));
    revived.closeIfStale(connection, now);
    EXPECT_FALSE(revived.is_finished);
    EXPECT_EQ(revived.laps, 9);
    EXPECT_EQ(finishedFlag(revived.session_id), "0");
}

// A refused close is logged as critical, not thrown, leaves the flag at 0 in both record and row,
// and leaves no transaction open.
TEST_F(EventSessionQueriesTest, AFailedCloseIsLoggedNotThrownAndShowsTheStoredState)
{
    const auto event = rows.event("refused");
    const auto quiet = rows.session(event.event_id, Session::RACE, false, 5min);
    refuseAlways(database, "close", "UPDATE", "session");
    LogCapture log;
    std::vector<Session> sessions;
    ASSERT_NO_THROW(sessions = Session::nonEmptyfromEvent(connection, event.event_id));
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_FALSE(sessions.front().is_finished);
    EXPECT_EQ(finishedFlag(quiet.session_id), "0");
    EXPECT_EQ(log.countContaining(spdlog::level::critical, "refused by the test"), 1u) << log.dump();
    EXPECT_FALSE(connection.inTransaction());
}

// Two web servers closing one session at once on a cluster: the loser's
// UPDATE is refused as a deadlock. No error for the reader, who sees the row
// as stored after the statement.
TEST_F(EventSessionQueriesTest, ACloseThatMeetsAnotherChangeIsNoErrorAndShowsTheStoredRow)
{
    const auto event = rows.event("contended");
    Session read = rows.session(event.event_id, Session::RACE, false, 5min);
    read.refresh(connection);
    // The writer stored more after the web server read the row.
    database.execute("UPDATE `session` SET elapsed_ms=777 WHERE session_id=" + std::to_string(read.session_id));
    // MySQL's deadlock error (SQLSTATE 40001, code 1213) is treated as a lost race rather than an
    // error.
    refuseAlways(database, "conflicting_close", "UPDATE", "session",
                 {"40001", 1213, "Deadlock found when trying to get lock; try restarting transaction"});
    LogCapture log;
    ASSERT_NO_THROW(read.closeIfStale(connection, Util::currentSqlTimestamp()));
    // An empty substring matches every line, so these check that nothing at all was logged at
    // critical or error level.
    EXPECT_EQ(log.countContaining(spdlog::level::critical, ""), 0u) << log.dump();
    EXPECT_EQ(log.countContaining(spdlog::level::err, ""), 0u) << log.dump();
    // The record is reloaded after the refused statement, showing the writer's 777 and the
    // unfinished flag.
    EXPECT_EQ(read.elapsed_ms, 777);
    EXPECT_FALSE(read.is_finished);
    EXPECT_FALSE(connection.inTransaction());
}

// Lists sessions that are unfinished or have laps, highest id first; sessions whose stints have 0
// or NULL laps are left out, and quiet sessions are closed while listing.
TEST_F(EventSessionQueriesTest, NonEmptyFromEventListsUnfinishedSessionsAndSessionsWithLaps)
{
    const auto event = rows.event("listing");
    const auto user = rows.user("Ann");
    const auto car = rows.car("Car");
    const auto withLap = rows.session(event.event_id, Session::PRACTICE, true);
    rows.stint(withLap.session_id, user.user_id, car.car_id, 0);
    rows.lap(rows.stint(withLap.session_id, user.user_id, car.car_id, 1).session_stint_id, 90000);
    const auto noLaps = rows.session(event.event_id, Session::QUALIFYING, true);
    rows.stint(noLaps.session_id, user.user_id, car.car_id, 0);
    const auto nullLaps = rows.session(event.event_id, Session::QUALIFYING, true);
    const auto nullStint = rows.stint(nullLaps.session_id, user.user_id, car.car_id, 0);
    database.execute("UPDATE `session_stint` SET laps=NULL WHERE session_stint_id=" +
                     std::to_string(nullStint.session_stint_id));
    const auto quietEmpty = rows.session(event.event_id, Session::RACE, false, 10min);
    const auto running = rows.session(event.event_id, Session::RACE, false);
    const auto elsewhere = rows.session(rows.event("other").event_id, Session::RACE, false);

    const auto first = Session::nonEmptyfromEvent(connection, event.event_id);
    EXPECT_EQ(sessionIds(first),
              (std::vector<std::int64_t>{running.session_id, quietEmpty.session_id, withLap.session_id}));
    EXPECT_FALSE(first[0].is_finished);
    // The quiet session is returned by this call but already closed by it.
    EXPECT_TRUE(first[1].is_finished);
    EXPECT_EQ(first[2].toString(), withLap.toString());

    // The quiet session without laps was closed by the first call.
    EXPECT_EQ(sessionIds(Session::nonEmptyfromEvent(connection, event.event_id)),
              (std::vector<std::int64_t>{running.session_id, withLap.session_id}));
    // Closing is limited to the queried event; the other event's session is untouched.
    EXPECT_EQ(finishedFlag(elsewhere.session_id), "0");
}

// A stored type outside the known session types makes both list functions throw std::out_of_range
// instead of skipping the row.
TEST_F(EventSessionQueriesTest, AStoredTypeOutOfRangeFailsTheWholeList)
{
    const auto event = rows.event("bad type");
    rows.session(event.event_id, Session::RACE, false);
    const auto bad = rows.session(event.event_id, Session::RACE, false);
    database.execute("UPDATE `session` SET type=3 WHERE session_id=" + std::to_string(bad.session_id));
    EXPECT_THROW(Session::nonEmptyfromEvent(connection, event.event_id), std::out_of_range);
    EXPECT_THROW(Session::latestFromEvents(connection, {event.event_id}), std::out_of_range);
}
