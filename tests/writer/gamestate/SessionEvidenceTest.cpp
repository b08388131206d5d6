// Which row a session lands in when the writer restarts, is away or misses
// datagrams, on the writer's own clock: a session started anew while the
// writer was down, an admin restart after a take-over, a session change whose
// datagrams were all lost, a race ended in its countdown, the race server's
// name on another host, left-over rows of another event, finish times, a
// duplicated announcement and laps completed before their driver is known.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ac/udp/ConnectionClosed.hpp"
#include "ac/udp/SessionEnd.hpp"
#include "model/Session.hpp"
#include "support/LifecycleFixture.hpp"
#include "support/LogCapture.hpp"
#include "support/SquareTrack.hpp"

using namespace Velmora;
using namespace std::chrono_literals;
using TestSupport::LogCapture;

namespace {

class SessionEvidenceTest : public TestSupport::LifecycleFixture {
protected:
    static constexpr const char* THIS_SERVER = "Velmora Test Server@127.0.0.1:11000";
    static constexpr std::uint8_t PRACTICE = 1, QUALIFY = 2, RACE = 3;

    SessionEvidenceTest() { restartWriter(); }

    // A new writer process of the race server `raceServer`, on the test's clock.
    void restartWriter(const std::string& raceServer = THIS_SERVER, std::vector<std::string> formerNames = {})
    {
        AC::GameState::Settings settings = settingsFor("Test Event");
        settings.raceServer = raceServer;
        settings.formerRaceServerNames = std::move(formerNames);
        settings.clock = [this] { return now; };
        writer = std::make_unique<TestSupport::GameStateProbe>(settings, AC::ServerConfig{});
    }

    void pass(std::chrono::milliseconds time) { now += time; }

    // The race server's session as it describes it now: started at `start`.
    AC::UDP::Session session(std::uint8_t index, std::uint8_t type, const std::string& name, Util::TimePoint start,
                             const std::string& layout = "") const
    {
        AC::UDP::Session packet = sessionPacket(type, name, TRACK, layout);
        packet.sessionIndex = index;
        packet.currentSessionIndex = index;
        return sentAt(packet, start, now);
    }

    void announce(const AC::UDP::Session& packet) { writer->handleNewSessionInfo(connection, packet, now); }
    // True when the reply opened or continued a row (every car slot is then asked about).
    bool report(const AC::UDP::Session& packet)
    {
        const int before = asked.everyCarInfoRequests;
        writer->handleSessionInfo(connection, packet, asked, now);
        return asked.everyCarInfoRequests > before;
    }
    void end() { writer->handleSessionEnd(connection, AC::UDP::SessionEnd{}); }
    void join(std::uint8_t slot, std::int64_t steamId)
    {
        writer->handleNewConnection(connection, connectionPacket(slot, steamId, U"Anna"));
    }
    void found(std::uint8_t slot, std::int64_t steamId)
    {
        writer->handleCarInfo(connection, carInfoPacket(slot, true, steamId, U"Anna"));
    }
    // The car in `slot` completes a lap of `time` ms now, that long after its last.
    void lap(std::uint8_t slot, std::uint32_t time)
    {
        pass(std::chrono::milliseconds(time));
        AC::UDP::LapCompleted packet = lapOf(slot, time);
        AC::UDP::CarLap standing;
        standing.carId = slot;
        standing.laps = ++lapsDriven[slot];
        packet.cars = {standing};
        packet.carCount = 1;
        writer->handleLapCompleted(connection, packet, now);
    }

    std::int64_t held() const { return writer->currentSession ? writer->currentSession->session_id : 0; }
    std::string lapsOf(std::int64_t session)
    {
        return query("SELECT COALESCE(GROUP_CONCAT(l.time ORDER BY l.stint_lap_id), '') FROM `stint_lap` l JOIN "
                     "`session_stint` st ON st.session_stint_id = l.stint_id WHERE st.session_id = " +
                     std::to_string(session));
    }
    std::string row(std::int64_t session, const std::string& columns)
    {
        return query("SELECT CONCAT_WS('|', " + columns + ") FROM `session` WHERE session_id = " +
                     std::to_string(session));
    }
    // The session's finish, as seconds after `from`.
    std::string finishAfter(std::int64_t session, Util::TimePoint from)
    {
        return query("SELECT TIMESTAMPDIFF(MICROSECOND, '" + Util::formatSqlTimestamp(from) +
                     "', finish_time) / 1000000 FROM `session` WHERE session_id = " + std::to_string(session));
    }
    std::string openStints(std::int64_t session)
    {
        return count("session_stint", "finished_at IS NULL AND session_id = " + std::to_string(session));
    }
    std::int64_t newestRow() { return std::stoll(query("SELECT MAX(session_id) FROM `session`")); }

    Util::TimePoint now = Util::TimePoint{} + std::chrono::hours(24 * 365 * 60);
    std::unique_ptr<TestSupport::GameStateProbe> writer;
    TestSupport::RecordedRequests asked;
    std::map<std::uint8_t, std::uint16_t> lapsDriven;
};

} // namespace

// The race server started its session anew while the writer was down (an
// admin restart 8 or 45 s after the green light, the race server itself
// restarted 20 s in): the writer back finds the row of the first run, of the
// same type and name, and gives the second run a row of its own.
TEST_F(SessionEvidenceTest, ASessionStartedAnewWhileTheWriterWasDownGetsARowOfItsOwn)
{
    struct Case {
        const char* label;
        std::chrono::milliseconds startedAnewAfter;
        std::uint32_t lapBefore; // a lap of the first run, 0 for none
        std::uint8_t indexAfter;
    };
    const Case cases[] = {
        {"an admin restart 8 s after the green light", 8s, 0, 0},
        {"an admin restart 45 s after the green light", 45s, 41000, 0},
        {"the race server restarted 20 s in", 20s, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        restartWriter();
        const Util::TimePoint firstStart = now;
        announce(session(0, PRACTICE, "Practice", firstStart));
        join(2, ANNA);
        const std::int64_t first = held();
        if (c.lapBefore != 0) {
            lap(2, c.lapBefore);
        }
        now = firstStart + c.startedAnewAfter;
        writer.reset(); // killed; the race server starts its practice anew meanwhile
        const Util::TimePoint secondStart = now;
        pass(30s);
        restartWriter();
        ASSERT_TRUE(report(session(c.indexAfter, PRACTICE, "Practice", secondStart)));
        EXPECT_GT(held(), first);
        found(2, ANNA);
        lap(2, 61000);

        EXPECT_EQ(lapsOf(first), c.lapBefore != 0 ? std::to_string(c.lapBefore) : "");
        EXPECT_EQ(lapsOf(held()), "61000");
        EXPECT_EQ(row(first, "is_finished"), "1");
        EXPECT_EQ(openStints(first), "0");
        // It is known to have run until its lap, else only at its start.
        EXPECT_EQ(finishAfter(first, firstStart), c.lapBefore != 0 ? "41.0000" : "0.0000");
        database.execute("UPDATE `session` SET is_finished = 1");
    }
}

// A writer that took over a session decides the race server's next
// new-session packet of the same type and name by its start: an admin restart
// is another session. The same after a lost end packet and a restart in the
// results screen.
TEST_F(SessionEvidenceTest, AnAdminRestartAfterATakeOverIsASessionOfItsOwn)
{
    for (const bool endLost : {false, true}) {
        SCOPED_TRACE(endLost ? "the end packet lost, the writer restarted in the results" : "a take-over");
        restartWriter();
        const Util::TimePoint start = now;
        if (endLost) {
            announce(session(1, QUALIFY, "Qualify", start));
        } else {
            pass(20s);
            ASSERT_TRUE(report(session(1, QUALIFY, "Qualify", start)));
        }
        const std::int64_t first = held();
        found(2, ANNA);
        lap(2, 62000);
        if (endLost) {
            pass(5min); // its end is lost; the results are shown
            restartWriter();
            ASSERT_TRUE(report(session(1, QUALIFY, "Qualify", start)));
            EXPECT_EQ(held(), first) << "the unfinished row is the session in its results";
        }
        pass(40s);
        const Util::TimePoint restartedAt = now;
        announce(session(1, QUALIFY, "Qualify", restartedAt));
        ASSERT_GT(held(), first);
        found(2, ANNA);
        lap(2, 63000);
        EXPECT_EQ(lapsOf(first), "62000");
        EXPECT_EQ(lapsOf(held()), "63000");
        EXPECT_EQ(row(first, "is_finished"), "1");
        database.execute("UPDATE `session` SET is_finished = 1");
    }
}

// Both datagrams of a session change lost: the race server reports the race
// (another type, index and start); the qualifying held ends at its last lap
// and the race gets its row and its laps.
TEST_F(SessionEvidenceTest, AReportOfAnotherSessionEndsTheHeldOne)
{
    const Util::TimePoint qualifyStart = now;
    announce(session(1, QUALIFY, "Qualify", qualifyStart));
    join(2, ANNA);
    const std::int64_t qualifying = held();
    lap(2, 64000);
    const Util::TimePoint lastLap = now;
    pass(10min); // its end, the results screen and the race's announcement are lost
    const Util::TimePoint raceStart = now + 50s;
    ASSERT_TRUE(report(session(2, RACE, "Race", raceStart)));
    const std::int64_t race = held();
    ASSERT_GT(race, qualifying);
    now = raceStart;
    lap(2, 65000);

    EXPECT_EQ(row(qualifying, "is_finished"), "1");
    EXPECT_EQ(finishAfter(qualifying, lastLap), "0.0000") << "at its last lap";
    EXPECT_EQ(openStints(qualifying), "0");
    EXPECT_EQ(lapsOf(qualifying), "64000");
    EXPECT_EQ(lapsOf(race), "65000");
    EXPECT_EQ(row(race, "type, is_finished"), "2|0");
}

// A race ended in its countdown: its results screen describes the race with
// the start it never reached; that is the ended race, no new row. The race
// finishes at its start, not before.
TEST_F(SessionEvidenceTest, ARaceEndedInItsCountdownOpensNothingInItsResults)
{
    const Util::TimePoint green = now + 60s;
    announce(session(2, RACE, "Race", green));
    const std::int64_t race = held();
    pass(10s);
    end();
    // Each reading of its start a few milliseconds off, as the link delays them.
    for (const auto late : {20ms, 3ms, 41ms}) {
        pass(3s);
        EXPECT_FALSE(report(session(2, RACE, "Race", green + late)));
    }
    EXPECT_EQ(count("session"), "1");
    EXPECT_EQ(finishAfter(race, green), "0.0000");

    // The same for a writer restarted in those results.
    restartWriter();
    LogCapture log;
    EXPECT_FALSE(report(session(2, RACE, "Race", green + 12ms)));
    EXPECT_EQ(log.count(spdlog::level::info, "The Race session " + std::to_string(race) + " of event: " +
                                                 std::to_string(writer->currentEvent->event_id) +
                                                 " has ended and its results are shown: nothing is opened until "
                                                 "the next session starts"),
              1u)
        << log.dump();
    EXPECT_EQ(count("session"), "1");

    // Its admin restart is a race of its own.
    pass(5s);
    ASSERT_TRUE(report(session(2, RACE, "Race", now + 60s)));
    EXPECT_EQ(count("session"), "2");
}

// The race server keeps its name when its writer is restarted on another
// host; rows an earlier version named by this host are its own too, rows
// named by another host are not.
TEST_F(SessionEvidenceTest, TheRaceServersRowsAreFoundWhateverHostItsWriterRunsOn)
{
    struct Case {
        const char* label;
        std::string storedAs;
        bool continued;
    };
    const Case cases[] = {
        {"a writer on another host", THIS_SERVER, true},
        {"a row an earlier version wrote on this host", "this-host/127.0.0.1:11000", true},
        {"a row an earlier version wrote on another host", "other-host/127.0.0.1:11000", false},
        {"another race server's row", "Another Server@127.0.0.1:11000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        restartWriter(c.storedAs);
        const Util::TimePoint start = now;
        announce(session(1, QUALIFY, "Qualify", start));
        const std::int64_t stored = held();
        join(2, ANNA);
        lap(2, 66000);

        restartWriter(THIS_SERVER, {"this-host/127.0.0.1:11000"});
        pass(30s);
        ASSERT_TRUE(report(session(1, QUALIFY, "Qualify", start)));
        EXPECT_EQ(held() == stored, c.continued);
        EXPECT_EQ(row(stored, "is_finished"), "0") << "another race server's row is never touched";
        EXPECT_EQ(openStints(stored), c.continued ? "0" : "1");
        database.execute("UPDATE `session` SET is_finished = 1");
        database.execute("UPDATE `session_stint` SET finished_at = started_at");
    }
}

// A writer killed in a race; the next round is on another layout, another
// event: the race's row is settled all the same, at its last lap.
TEST_F(SessionEvidenceTest, RowsLeftOverInAnotherEventAreSettled)
{
    TestSupport::SquareTrack().writeInto(game(), TRACK, "plain");
    const Util::TimePoint green = now;
    announce(session(2, RACE, "Race", green));
    join(2, ANNA);
    const std::int64_t race = held();
    const std::int64_t raceEvent = writer->currentEvent->event_id;
    lap(2, 67000);
    writer.reset();
    pass(1h);
    restartWriter();
    announce(session(0, PRACTICE, "Practice", now, "plain"));
    EXPECT_NE(writer->currentEvent->event_id, raceEvent);
    EXPECT_EQ(row(race, "is_finished"), "1");
    EXPECT_EQ(finishAfter(race, green), "67.0000");
    EXPECT_EQ(openStints(race), "0");
}

// Away for over a minute: the web server closed the row (is_finished only);
// the race server moved on meanwhile. The row is left over and finishes at
// its last lap, not at its opening.
TEST_F(SessionEvidenceTest, ARowClosedAsStaleAndLeftOverFinishesAtItsLastLap)
{
    const Util::TimePoint start = now;
    announce(session(1, QUALIFY, "Qualify", start));
    join(2, ANNA);
    const std::int64_t qualifying = held();
    lap(2, 68000);
    lap(2, 69000);
    writer.reset();
    pass(70s);
    Model::Session stale(qualifying);
    stale.refresh(connection);
    stale.closeIfStale(connection, now);
    ASSERT_EQ(row(qualifying, "is_finished"), "1");
    EXPECT_EQ(finishAfter(qualifying, start), "0.0000") << "the stale close writes is_finished only";

    pass(5min);
    restartWriter();
    ASSERT_TRUE(report(session(2, RACE, "Race", now + 30s)));
    EXPECT_EQ(finishAfter(qualifying, start), "137.0000");
    EXPECT_EQ(openStints(qualifying), "0");
}

// One new-session packet, duplicated on its way: one row, one stint per driver.
TEST_F(SessionEvidenceTest, ADuplicatedNewSessionPacketOpensOneRow)
{
    announce(session(0, PRACTICE, "Practice", now));
    join(2, ANNA);
    const std::int64_t practice = held();
    pass(15ms);
    announce(session(0, PRACTICE, "Practice", now - 15ms));
    EXPECT_EQ(held(), practice);
    EXPECT_EQ(count("session"), "1");
    EXPECT_EQ(count("session_stint"), "1");
}

// Laps completed between a writer's start and the car-info reply that names
// the slot's driver are stored, once, in the session's row, under the driver;
// laps of a slot whose driver left before being known are dropped.
TEST_F(SessionEvidenceTest, LapsCompletedBeforeTheirDriverIsKnownAreStoredOnce)
{
    const Util::TimePoint start = now;
    pass(5min);
    restartWriter();
    ASSERT_TRUE(report(session(1, QUALIFY, "Qualify", start)));
    const std::int64_t qualifying = held();
    lap(2, 70000);
    lap(2, 71000);
    lap(3, 73000);

    LogCapture log;
    writer->handleConnectionClosed(connection, closedPacket(3));
    EXPECT_EQ(log.count(spdlog::level::warn,
                        "Dropping 1 laps of car 3 completed while its driver was not known: its driver left"),
              1u)
        << log.dump();
    found(2, ANNA);
    found(2, ANNA);
    EXPECT_EQ(lapsOf(qualifying), "70000,71000");
    EXPECT_EQ(query("SELECT CONCAT_WS('|', u.steam64_id, st.laps, st.started_at <= (SELECT MIN(finished_at) FROM "
                    "`stint_lap`)) FROM `session_stint` st JOIN `user` u ON u.user_id = st.user_id"),
              std::to_string(ANNA) + "|2|1");
    // Her next lap follows them.
    lap(2, 72000);
    EXPECT_EQ(lapsOf(qualifying), "70000,71000,72000");

    // She leaves; a lap of hers that arrives after that is no lap of the next driver.
    writer->handleConnectionClosed(connection, closedPacket(2));
    lap(2, 73500);
    EXPECT_TRUE(writer->userStates[2].keptLaps.empty());
    found(2, BORIS);
    EXPECT_EQ(lapsOf(qualifying), "70000,71000,72000");
}

// A session-info reply about the session that has ended, sent before the
// next session's new-session packet and overtaken by it: it changes nothing,
// whether the writer saw the end or was restarted in the results screen.
TEST_F(SessionEvidenceTest, ALateReportOfTheEndedSessionChangesNothing)
{
    for (const bool restartedInResults : {false, true}) {
        SCOPED_TRACE(restartedInResults ? "restarted in the results screen" : "the writer saw the end");
        restartWriter();
        const Util::TimePoint qualifyStart = now;
        announce(session(1, QUALIFY, "Qualify", qualifyStart));
        join(2, ANNA);
        lap(2, 74000);
        end();
        const std::int64_t qualifying = newestRow();
        pass(20s);
        if (restartedInResults) {
            restartWriter();
            EXPECT_FALSE(report(session(1, QUALIFY, "Qualify", qualifyStart)));
        }
        pass(10s);
        announce(session(2, RACE, "Race", now + 60s));
        const std::int64_t race = held();
        ASSERT_GT(race, qualifying);
        pass(5ms);
        EXPECT_FALSE(report(session(1, QUALIFY, "Qualify", qualifyStart)));
        EXPECT_EQ(held(), race);
        EXPECT_EQ(row(race, "is_finished"), "0");
        EXPECT_EQ(count("session", "session_id > " + std::to_string(race)), "0");
        database.execute("UPDATE `session` SET is_finished = 1");
    }
}
