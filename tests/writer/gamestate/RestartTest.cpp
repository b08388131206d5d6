// A writer restarted while its race server runs on, with other race servers
// recording into the same database under the same event.

#include <gtest/gtest.h>

#include <algorithm>

#include "ac/udp/LapCompleted.hpp"
#include "ac/udp/SessionEnd.hpp"
#include "support/LogCapture.hpp"
#include "support/LifecycleFixture.hpp"

using namespace Velmora;
using TestSupport::LogCapture;

namespace {

class RestartTest : public TestSupport::LifecycleFixture {
protected:
    static constexpr const char* SERVER_A = "host-a/127.0.0.1:11000";
    static constexpr const char* SERVER_B = "host-b/127.0.0.1:11000";

    RestartTest() { state.settings.raceServer = SERVER_A; }

    // A writer (a new process) of the race server `raceServer`.
    std::unique_ptr<TestSupport::GameStateProbe> writerOf(const std::string& raceServer)
    {
        auto writer = std::make_unique<TestSupport::GameStateProbe>(settingsFor("Test Event"), AC::ServerConfig{});
        writer->settings.raceServer = raceServer;
        return writer;
    }

    static AC::UDP::Session racePacket(std::int32_t elapsedMs)
    {
        auto packet = sessionPacket(3, "Race");
        packet.elapsedMs = elapsedMs;
        return packet;
    }

    std::string sessionRow(std::int64_t id, const std::string& columns)
    {
        return query("SELECT CONCAT_WS('|', " + columns + ") FROM `session` WHERE session_id = " + std::to_string(id));
    }
};

} // namespace

// Two race servers share the event: a restarted writer takes up its own
// server's session, never the other's, though the other's is newer.
TEST_F(RestartTest, ARestartedWriterContinuesOnlyItsOwnServersSession)
{
    startWithDriver(2, ANNA, U"Anna");
    const std::int64_t rowOfA = state.currentSession->session_id;
    auto writerB = writerOf(SERVER_B);
    writerB->handleNewSessionInfo(connection, sessionPacket(2));
    const std::int64_t rowOfB = writerB->currentSession->session_id;
    ASSERT_GT(rowOfB, rowOfA);
    EXPECT_EQ(sessionRow(rowOfA, "race_server"), SERVER_A);

    struct Case {
        const char* restarted;
        std::int64_t row;
    };
    for (const Case& c : {Case{SERVER_A, rowOfA}, Case{SERVER_B, rowOfB}}) {
        SCOPED_TRACE(c.restarted);
        auto restarted = writerOf(c.restarted);
        ASSERT_TRUE(takeOver(*restarted, sessionPacket(2)));
        EXPECT_EQ(restarted->currentSession->session_id, c.row);
    }
    EXPECT_EQ(count("session"), "2");
    EXPECT_EQ(count("session", "is_finished = 0"), "2");
}

// The writer was killed right after the race server ended a session, and the
// next session started while it was down: its row of the ended session is
// finished as soon as the writer records again, whichever way it does.
TEST_F(RestartTest, ASessionLeftOpenByAnEarlierRunIsFinishedWithItsStints)
{
    struct Case {
        const char* how;
        bool takeOver;
    };
    for (const Case c : {Case{"taking over the running session", true}, Case{"a new session packet", false}}) {
        SCOPED_TRACE(c.how);
        auto killed = writerOf(SERVER_A);
        killed->handleNewSessionInfo(connection, sessionPacket(2));
        killed->handleNewConnection(connection, connectionPacket(2, ANNA, U"Anna"));
        killed->handleLapCompleted(connection, lapOf(2, 91000));
        const std::int64_t left = killed->currentSession->session_id;
        const std::string stint = std::to_string(killed->userStates[2].stint.session_stint_id);
        auto otherServer = writerOf(SERVER_B);
        otherServer->handleNewSessionInfo(connection, sessionPacket(2));
        const std::int64_t othersRow = otherServer->currentSession->session_id;

        auto restarted = writerOf(SERVER_A);
        LogCapture log;
        if (c.takeOver) {
            ASSERT_TRUE(takeOver(*restarted, racePacket(5000)));
        } else {
            restarted->handleNewSessionInfo(connection, racePacket(0));
        }
        EXPECT_NE(restarted->currentSession->session_id, left);
        EXPECT_EQ(log.count(spdlog::level::info, "Finishing the Qualifying session " + std::to_string(left) +
                                                     " of event: " + std::to_string(restarted->currentEvent->event_id) +
                                                     " that an earlier run left unfinished"),
                  1u)
            << log.dump();
        EXPECT_EQ(sessionRow(left, "is_finished, finish_time = last_activity"), "1|1");
        // Its stint ends with its last lap; it did not take the chequered flag.
        EXPECT_EQ(query("SELECT CONCAT_WS('|', is_finished, finished_at = (SELECT MAX(finished_at) FROM `stint_lap` "
                        "WHERE stint_id = " +
                        stint + ")) FROM `session_stint` WHERE session_stint_id = " + stint),
                  "0|1");
        EXPECT_EQ(sessionRow(othersRow, "is_finished"), "0") << "another server's session is its own writer's";
        database.execute("UPDATE `session` SET is_finished = 1");
    }
}

// A race's new-session packet arrives during its countdown (elapsed
// -90,000 ms). A writer restarted in the race compares the race server's own
// start with the row's, not the moment the packet arrived.
TEST_F(RestartTest, ARaceWithALongCountdownIsContinuedAfterARestart)
{
    state.handleNewSessionInfo(connection, racePacket(-90000));
    const std::int64_t race = state.currentSession->session_id;
    // As if the row had been written 150 s ago: the race has run for 60 s.
    database.execute("UPDATE `session` SET start_time = start_time - INTERVAL 150 SECOND, last_activity = "
                     "last_activity - INTERVAL 150 SECOND WHERE session_id = " + std::to_string(race));

    auto restarted = writerOf(SERVER_A);
    ASSERT_TRUE(takeOver(*restarted, racePacket(60000)));
    EXPECT_EQ(restarted->currentSession->session_id, race);
    EXPECT_EQ(count("session"), "1");
}

// The live table of a continued session starts from what is stored: every
// lap of the session, the best laps, and no false session best.
TEST_F(RestartTest, AContinuedSessionShowsItsStoredLapsAndBests)
{
    startWithDriver(2, ANNA, U"Anna");
    state.handleLapCompleted(connection, lapOf(2, 91000));
    state.handleLapCompleted(connection, lapOf(2, 70010));
    state.handleLapCompleted(connection, lapOf(2, 65000, 2)); // cut: no best
    const std::int64_t session = state.currentSession->session_id;

    auto restarted = writerOf(SERVER_A);
    ASSERT_TRUE(takeOver(*restarted, sessionPacket(2)));
    ASSERT_EQ(restarted->currentSession->session_id, session);
    const std::vector<LB::LeaderBoardEntry> stored = restarted->leaderBoard.rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].laps, 3);
    EXPECT_EQ(stored[0].validLaps, 2);
    EXPECT_EQ(stored[0].bestLap.time, 70010);
    EXPECT_EQ(stored[0].lastLapTime, 65000);
    EXPECT_EQ(stored[0].connectionStatus, LB::CONNECTION_STATUS::DISCONNECTED) << "until the driver is found again";

    // Found again, she drives on: a lap slower than her best is no session best.
    restarted->handleCarInfo(connection, carInfoPacket(2, true, ANNA, U"Anna"));
    restarted->handleLapCompleted(connection, lapOf(2, 75110));
    const std::vector<LB::LeaderBoardEntry> rows = restarted->leaderBoard.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].connectionStatus, LB::CONNECTION_STATUS::CONNECTED);
    EXPECT_EQ(rows[0].laps, 4);
    EXPECT_EQ(rows[0].bestLap.time, 70010);
    const std::string sessionBests = "type = 5 AND session_id = " + std::to_string(session);
    EXPECT_EQ(count("session_feed", sessionBests), "2") << "only the 91.000 and 70.010 before the restart were";
    // A lap that beats the stored best is one.
    restarted->handleLapCompleted(connection, lapOf(2, 69000));
    EXPECT_EQ(count("session_feed", sessionBests), "3");
}

// A session-info reply overtook the new-session packet of the same session:
// the reply opened the row, the packet moments later continues it.
TEST_F(RestartTest, ANewSessionPacketForTheSessionJustTakenOverContinuesIt)
{
    struct Case {
        const char* label;
        AC::UDP::Session packet;
        bool continues;
    };
    auto otherName = racePacket(1000);
    otherName.name = "Race 2";
    auto otherIndex = racePacket(1000);
    otherIndex.sessionIndex = 3;
    const std::vector<Case> cases = {
        {"the same session", racePacket(1000), true},
        {"another name", otherName, false},
        {"another index", otherIndex, false},
        {"a start more than a minute apart", racePacket(-120000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto writer = writerOf(SERVER_A);
        ASSERT_TRUE(takeOver(*writer, racePacket(1000)));
        const std::int64_t takenOver = writer->currentSession->session_id;
        writer->handleNewSessionInfo(connection, c.packet);
        EXPECT_EQ(writer->currentSession->session_id == takenOver, c.continues);
        EXPECT_EQ(sessionRow(takenOver, "is_finished"), c.continues ? "0" : "1");
        if (c.continues) {
            // The next new-session packet of that identity is the race server's next session.
            writer->handleNewSessionInfo(connection, c.packet);
            EXPECT_NE(writer->currentSession->session_id, takenOver);
        }
        database.execute("UPDATE `session` SET is_finished = 1");
    }
}

// The writer is restarted while the race server shows the results of the
// session it has just ended, still describing that session in its
// session-info replies. The restarted writer knows the session from its row:
// it opens nothing for it, and records the next session as usual.
TEST_F(RestartTest, ARestartDuringTheResultsOfASessionOpensNothingUntilTheNextSession)
{
    enum class Before { STOPPED_DURING_RESULTS, KILLED_AT_THE_END, CLOSED_AS_STALE };
    struct Case {
        const char* label;
        Before before;
        std::int32_t laterStartMs; // how much later than the stored start the replies put it
        bool opensARow;
    };
    const Case cases[] = {
        // An orderly stop: the stopped writer had already met replies of the results.
        {"stopped in order (SIGTERM) during the results", Before::STOPPED_DURING_RESULTS, 0, false},
        {"killed (SIGKILL) right after the end", Before::KILLED_AT_THE_END, 0, false},
        // The start is read from each packet's arrival: a reply that waited in the queue reads it later.
        {"a reply that waited 40 s", Before::KILLED_AT_THE_END, 40000, false},
        // The web server closed the row while no writer recorded it: the
        // race server never ended that session, and it is recorded again.
        {"a row the web server closed as stale", Before::CLOSED_AS_STALE, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string earlier = query("SELECT COALESCE(MAX(session_id), 0) FROM `session`");
        const std::string rowsSinceThen = "session_id > " + earlier;
        auto first = writerOf(SERVER_A);
        first->handleNewSessionInfo(connection, sessionPacket(2));
        first->handleNewConnection(connection, connectionPacket(2, ANNA, U"Anna"));
        for (const std::uint32_t time : {91000, 90500, 90100}) {
            first->handleLapCompleted(connection, lapOf(2, time));
        }
        const std::int64_t qualifying = first->currentSession->session_id;
        if (c.before == Before::CLOSED_AS_STALE) {
            database.execute("UPDATE `session` SET is_finished = 1 WHERE session_id = " + std::to_string(qualifying));
        } else {
            first->handleSessionEnd(connection, AC::UDP::SessionEnd{});
        }
        if (c.before == Before::STOPPED_DURING_RESULTS) {
            ASSERT_FALSE(takeOver(*first, sessionPacket(2)));
        }
        first.reset();

        auto restarted = writerOf(SERVER_A);
        auto reply = sessionPacket(2);
        reply.elapsedMs -= c.laterStartMs;
        LogCapture log;
        for (int repeat = 0; repeat < 3; ++repeat) {
            EXPECT_EQ(takeOver(*restarted, reply), c.opensARow && repeat == 0);
        }
        EXPECT_EQ(log.count(spdlog::level::info, "The Qualifying session " + std::to_string(qualifying) +
                                                     " of event: " + std::to_string(restarted->currentEvent->event_id) +
                                                     " has ended and its results are shown: nothing is opened until "
                                                     "the next session starts"),
                  c.opensARow ? 0u : 1u)
            << log.dump();
        EXPECT_EQ(count("session", rowsSinceThen), c.opensARow ? "2" : "1");
        EXPECT_EQ(sessionRow(qualifying, "is_finished"), "1");
        EXPECT_EQ(count("session_stint", "session_id = " + std::to_string(qualifying)), "1");
        // Anna, found on the server while the results are shown, drives the next session.
        restarted->handleCarInfo(connection, carInfoPacket(2, true, ANNA, U"Anna"));

        restarted->handleNewSessionInfo(connection, racePacket(-60000));
        const std::int64_t race = restarted->currentSession->session_id;
        EXPECT_GT(race, qualifying);
        EXPECT_EQ(count("session", rowsSinceThen), c.opensARow ? "3" : "2");
        EXPECT_EQ(count("session_stint", "session_id = " + std::to_string(race)), "1");
        restarted->handleLapCompleted(connection, lapOf(2, 95000));
        EXPECT_EQ(count("stint_lap", "stint_id IN (SELECT session_stint_id FROM `session_stint` WHERE session_id = " +
                                         std::to_string(race) + ")"),
                  "1");
        restarted->handleSessionEnd(connection, AC::UDP::SessionEnd{});
    }
}
