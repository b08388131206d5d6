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
        ASSERT_TRUE(takeOver(*restarted, reportOf(sessionPacket(2), c.row)));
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
        // Finished at its last lap, the last moment it is known to have run.
        EXPECT_EQ(sessionRow(left, "is_finished, finish_time = (SELECT MAX(finished_at) FROM `stint_lap` WHERE "
                                   "stint_id = " + stint + ")"),
                  "1|1");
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
    const auto report = reportOf(racePacket(0), race);
    ASSERT_GE(report.packet.elapsedMs, 60000) << "the race has run for a minute";
    ASSERT_TRUE(takeOver(*restarted, report));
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
    ASSERT_TRUE(takeOver(*restarted, reportOf(sessionPacket(2), session)));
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
// the reply opened the row, the packet moments later (and its duplicates)
// open nothing. The same session started anew is another session.
TEST_F(RestartTest, ANewSessionPacketForTheSessionJustTakenOverContinuesIt)
{
    using namespace std::chrono_literals;
    struct Case {
        const char* label;
        AC::UDP::Session packet;
        // Its start, after the start of the session taken over.
        std::chrono::milliseconds startedLater;
        bool continues;
    };
    auto otherName = racePacket(0);
    otherName.name = "Race 2";
    auto otherIndex = racePacket(0);
    otherIndex.sessionIndex = 3;
    const std::vector<Case> cases = {
        {"the same session", racePacket(0), 0ms, true},
        {"the same session, a reading 40 ms later", racePacket(0), 40ms, true},
        {"another name", otherName, 0ms, false},
        {"another index", otherIndex, 0ms, false},
        {"the same session started anew 3 s later", racePacket(0), 3000ms, false},
        {"a start two minutes before the held one", racePacket(0), -120000ms, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto writer = writerOf(SERVER_A);
        ASSERT_TRUE(takeOver(*writer, racePacket(1000)));
        const std::int64_t takenOver = writer->currentSession->session_id;
        const Util::TimePoint start = writer->currentSession->start_time + c.startedLater;
        LogCapture log;
        for (int repeat = 0; repeat < 3; ++repeat) {
            const Util::TimePoint at = Util::currentSqlTimestamp();
            writer->handleNewSessionInfo(connection, sentAt(c.packet, start, at), at);
        }
        EXPECT_EQ(writer->currentSession->session_id == takenOver, c.continues);
        EXPECT_EQ(sessionRow(takenOver, "is_finished"), c.continues ? "0" : "1");
        EXPECT_EQ(count("session"), c.continues ? "1" : "2") << "its duplicates open nothing either";
        EXPECT_EQ(log.count(spdlog::level::info, "New Race session " + std::to_string(takenOver) +
                                                     " is the session held: continuing it"),
                  c.continues ? 3u : 0u);
        for (const char* table : {"stint_lap", "session_stint", "session"}) {
            database.execute(std::string("DELETE FROM `") + table + "`");
        }
    }
}

// Every way a writer meets its race server's session after missing part of it
// (stopped, killed, away long enough for the web server to close the row) or
// while the race server moves on without telling it (a lost or overtaken
// new-session packet): one case per situation, through the writer's own
// handlers, each ending with a lap of the driver found and the session's end.
TEST_F(RestartTest, ATakeOverFollowsTheRaceServersSessionWhateverTheWriterMissed)
{
    using namespace std::chrono_literals;
    enum class Before {
        NOTHING_STORED,   // the writer's first start
        KILLED_RUNNING,   // the writer killed during the session
        CLOSED_AS_STALE,  // killed during the session and away 66 s: the web server closed the row
        ENDED_KILLED,     // killed (SIGKILL) right after the session's end
        ENDED_STOPPED,    // stopped in order (SIGTERM) during the results, after meeting their replies
        ENDED_RUNNING_ON, // the writer that saw the end runs on
    };
    enum class Reply {
        SAME_SESSION,          // the session of the row, as the race server still reports it
        SAME_SESSION_40S_LATE, // the same, received 40 s before it is handled
        SAME_NAME_2MIN_OFF,    // the same type and name, started two minutes before the row's start
        RESTARTED_SESSION,     // the same index, type and name, started anew after the end
        NEXT_SESSION,          // the race server's next session, started after the end
    };
    enum class Outcome { NOTHING_OPENED, CONTINUED, REOPENED, NEW_ROW };
    struct Case {
        const char* label;
        Before before;
        Reply reply;
        Outcome outcome;
        // Writers started in turn, each meeting the replies; 0: the one that saw the end.
        int restarts = 1;
        // The session ran this long (its new-session packet came that long ago).
        std::chrono::minutes ranFor{0};
        // It ended this long before the replies (its row moved back by as much).
        std::chrono::seconds endedAgo{0};
        // The reply overtook the session's new-session packet, which follows it.
        bool announced = false;
        std::uint8_t type = 2;
    };
    const Case cases[] = {
        {"the writer's first start", Before::NOTHING_STORED, Reply::NEXT_SESSION, Outcome::NEW_ROW},
        {"killed during the session", Before::KILLED_RUNNING, Reply::SAME_SESSION, Outcome::CONTINUED},
        {"killed; a session of that name two minutes apart", Before::KILLED_RUNNING, Reply::SAME_NAME_2MIN_OFF,
         Outcome::NEW_ROW},
        {"killed; the next session started while it was down", Before::KILLED_RUNNING, Reply::NEXT_SESSION,
         Outcome::NEW_ROW},
        {"away 66 s; the web server closed the running qualifying", Before::CLOSED_AS_STALE, Reply::SAME_SESSION,
         Outcome::REOPENED},
        {"away 66 s; the next session started meanwhile", Before::CLOSED_AS_STALE, Reply::NEXT_SESSION,
         Outcome::NEW_ROW},
        {"results screen; SIGKILL right after the end", Before::ENDED_KILLED, Reply::SAME_SESSION,
         Outcome::NOTHING_OPENED},
        {"results screen; SIGTERM after meeting its replies", Before::ENDED_STOPPED, Reply::SAME_SESSION,
         Outcome::NOTHING_OPENED},
        {"results screen; a reply of a brief session that waited 40 s", Before::ENDED_KILLED,
         Reply::SAME_SESSION_40S_LATE, Outcome::NOTHING_OPENED, 1, 0min, 60s},
        {"results screen; two restarts", Before::ENDED_KILLED, Reply::SAME_SESSION, Outcome::NOTHING_OPENED, 2},
        {"results screen; the writer running on", Before::ENDED_RUNNING_ON, Reply::SAME_SESSION,
         Outcome::NOTHING_OPENED, 0},
        {"the next session started while the writer was down", Before::ENDED_KILLED, Reply::NEXT_SESSION,
         Outcome::NEW_ROW},
        {"a looping practice; writer restarted", Before::ENDED_KILLED, Reply::RESTARTED_SESSION, Outcome::NEW_ROW, 1,
         20min, 0s, false, 1},
        {"a looping practice; its new-session packet lost", Before::ENDED_RUNNING_ON, Reply::RESTARTED_SESSION,
         Outcome::NEW_ROW, 0, 20min, 0s, false, 1},
        {"an admin restart within a minute; writer restarted", Before::ENDED_KILLED, Reply::RESTARTED_SESSION,
         Outcome::NEW_ROW},
        {"an admin restart within a minute; its new-session packet lost", Before::ENDED_RUNNING_ON,
         Reply::RESTARTED_SESSION, Outcome::NEW_ROW, 0},
        {"an admin restart within a minute; its new-session packet overtaken", Before::ENDED_RUNNING_ON,
         Reply::RESTARTED_SESSION, Outcome::NEW_ROW, 0, 0min, 0s, true},
    };
    const auto moveBack = [this](std::int64_t row, std::chrono::seconds by) {
        database.execute("UPDATE `session` SET start_time = start_time - INTERVAL " + std::to_string(by.count()) +
                         " SECOND, finish_time = finish_time - INTERVAL " + std::to_string(by.count()) +
                         " SECOND, last_activity = last_activity - INTERVAL " + std::to_string(by.count()) +
                         " SECOND WHERE session_id = " + std::to_string(row));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const char* table : {"stint_lap", "session_stint", "session"}) {
            database.execute(std::string("DELETE FROM `") + table + "`");
        }
        const std::string name = c.type == 1 ? "Practice" : "Qualify";
        // The race server's session: Anna drives two laps of it.
        std::unique_ptr<TestSupport::GameStateProbe> writer = writerOf(SERVER_A);
        std::int64_t first = 0;
        if (c.before != Before::NOTHING_STORED) {
            writer->handleNewSessionInfo(connection, sessionPacket(c.type, name),
                                         Util::currentSqlTimestamp() - c.ranFor);
            writer->handleNewConnection(connection, connectionPacket(2, ANNA, U"Anna"));
            writer->handleLapCompleted(connection, lapOf(2, 91000));
            writer->handleLapCompleted(connection, lapOf(2, 90500));
            first = writer->currentSession->session_id;
        }
        const bool ended = c.before == Before::ENDED_KILLED || c.before == Before::ENDED_STOPPED ||
                           c.before == Before::ENDED_RUNNING_ON;
        if (ended) {
            writer->handleSessionEnd(connection, AC::UDP::SessionEnd{});
            moveBack(first, c.endedAgo);
        }
        if (c.before == Before::CLOSED_AS_STALE) {
            moveBack(first, 66s);
            Model::Session stale(first);
            stale.refresh(connection);
            stale.closeIfStale(connection, Util::currentSqlTimestamp());
            ASSERT_EQ(sessionRow(first, "is_finished"), "1");
        }
        Model::Session stored(first);
        stored.refresh(connection);

        // What the race server reports now.
        const Util::TimePoint now = Util::currentSqlTimestamp();
        const Util::TimePoint afterTheEnd = std::max(now, stored.finish_time + 1ms);
        AC::UDP::Session reply = sessionPacket(c.type, name);
        Util::TimePoint receivedAt = now;
        switch (c.reply) {
        case Reply::SAME_SESSION: reply = sentAt(reply, stored.start_time, now); break;
        case Reply::SAME_SESSION_40S_LATE:
            receivedAt = now - 40s;
            reply = sentAt(reply, stored.start_time, receivedAt);
            break;
        case Reply::SAME_NAME_2MIN_OFF: reply = sentAt(reply, stored.start_time - 2min, now); break;
        case Reply::RESTARTED_SESSION:
            receivedAt = afterTheEnd;
            reply = sentAt(reply, afterTheEnd, receivedAt);
            break;
        case Reply::NEXT_SESSION:
            receivedAt = afterTheEnd;
            reply = sentAt(racePacket(0), afterTheEnd, receivedAt);
            reply.sessionIndex = 1;
            break;
        }
        if (c.before == Before::ENDED_STOPPED) {
            ASSERT_FALSE(takeOver(*writer, reply, receivedAt)) << "the stopped writer met the results too";
        }
        const bool opens = c.outcome != Outcome::NOTHING_OPENED;
        LogCapture log;
        for (int restart = 0; restart < std::max(c.restarts, 1); ++restart) {
            if (c.restarts > 0 || c.before == Before::NOTHING_STORED) {
                writer = writerOf(SERVER_A);
            }
            for (int repeat = 0; repeat < 3; ++repeat) {
                EXPECT_EQ(takeOver(*writer, reply, receivedAt), opens && repeat == 0) << "reply " << repeat;
            }
        }
        if (c.announced) {
            writer->handleNewSessionInfo(connection, sentAt(reply, afterTheEnd, receivedAt + 100ms),
                                         receivedAt + 100ms);
        }

        // Each restarted writer that finds the session in its results says so,
        // once; the writer that saw the end knows it without a look.
        const std::size_t resultsLines =
            !opens && c.before != Before::ENDED_RUNNING_ON ? static_cast<std::size_t>(c.restarts) : 0u;
        EXPECT_EQ(log.count(spdlog::level::info,
                            "The " + std::string(c.type == 1 ? "Practice" : "Qualifying") + " session " +
                                std::to_string(first) + " of event: " +
                                std::to_string(writer->currentEvent ? writer->currentEvent->event_id : 0) +
                                " has ended and its results are shown: nothing is opened until the next session "
                                "starts"),
                  resultsLines)
            << log.dump();

        const std::int64_t held = writer->currentSession ? writer->currentSession->session_id : 0;
        switch (c.outcome) {
        case Outcome::NOTHING_OPENED: EXPECT_EQ(held, 0); break;
        case Outcome::CONTINUED:
        case Outcome::REOPENED: EXPECT_EQ(held, first); break;
        case Outcome::NEW_ROW: EXPECT_GT(held, first); break;
        }
        EXPECT_EQ(count("session"), std::to_string(c.outcome == Outcome::NEW_ROW ? 1 + (first != 0) : 1));
        if (first != 0) {
            const bool goesOn = c.outcome == Outcome::CONTINUED || c.outcome == Outcome::REOPENED;
            EXPECT_EQ(sessionRow(first, "is_finished"), goesOn ? "0" : "1");
            const std::string ofFirst = "session_id = " + std::to_string(first);
            EXPECT_EQ(count("session_stint", ofFirst), "1");
            // Anna's stint ended with the session, or else at her last lap.
            EXPECT_EQ(count("session_stint", ofFirst + " AND finished_at IS NULL"), "0");
            if (!ended) {
                EXPECT_EQ(count("session_stint", ofFirst + " AND finished_at = (SELECT MAX(finished_at) FROM "
                                                           "`stint_lap`)"),
                          "1");
            }
        }

        // Anna, found on the server, drives a lap: into the session held, else
        // into the next session.
        writer->handleCarInfo(connection, carInfoPacket(2, true, ANNA, U"Anna"));
        if (held == 0) {
            writer->handleNewSessionInfo(connection, racePacket(-60000));
        }
        writer->handleLapCompleted(connection, lapOf(2, 95000));
        const std::int64_t lapRow = writer->currentSession->session_id;
        EXPECT_TRUE(held == 0 || lapRow == held);
        EXPECT_EQ(count("stint_lap", "stint_id IN (SELECT session_stint_id FROM `session_stint` WHERE session_id = " +
                                         std::to_string(lapRow) + ")"),
                  lapRow == first ? "3" : "1");
        EXPECT_EQ(count("stint_lap"), first != 0 ? "3" : "1") << "every lap is stored";
        writer->handleSessionEnd(connection, AC::UDP::SessionEnd{});
        EXPECT_EQ(count("session", "is_finished = 0"), "0");
        EXPECT_EQ(count("session_stint", "finished_at IS NULL"), "0") << "no stint is left open";
    }
}
