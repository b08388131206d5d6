// What the web server answers about a session whose writer was restarted
// while the race server showed its results: the writer's own handlers record
// a qualifying session, its end and the restart, and the session routes,
// asked in-process, answer the session as it was driven.
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ac/udp/SessionEnd.hpp"
#include "model/Session.hpp"
#include "support/LifecycleFixture.hpp"
#include "support/RecordedRequests.hpp"
#include "support/http/RouteTestSupport.hpp"

using namespace Velmora;
using TestSupport::RecordedAnswer;
using TestSupport::routeRequest;

namespace {

class ResultsScreenRestartTest : public TestSupport::LifecycleFixture {
protected:
    static constexpr std::uint32_t BEST_LAP = 90100;

    std::unique_ptr<TestSupport::GameStateProbe> newWriter()
    {
        return std::make_unique<TestSupport::GameStateProbe>(settingsFor("Test Event"), AC::ServerConfig{});
    }

    // A session-info reply of the race server, handed on as the UDP link does.
    static void reply(AC::GameState& writer, DB::Connection& connection, const AC::UDP::Session& packet)
    {
        TestSupport::RecordedRequests asked;
        writer.handleSessionInfo(connection, packet, asked);
    }

    nlohmann::json answer(const std::string& target, const std::string& key)
    {
        const RecordedAnswer recorded = routeRequest(target);
        EXPECT_EQ(recorded.status, 200u) << target;
        return recorded.status == 200 ? recorded.json()[key] : nlohmann::json();
    }

    TestSupport::ScopedHttpConfig http{&database};
};

} // namespace

TEST_F(ResultsScreenRestartTest, TheSessionRoutesAnswerTheEndedSessionUntilTheNextOneStarts)
{
    struct Case {
        const char* label;
        bool stoppedInOrder; // an orderly stop (SIGTERM) had met replies of the results; SIGKILL came right at the end
    };
    for (const Case c : {Case{"SIGTERM during the results", true}, Case{"SIGKILL right after the end", false}}) {
        SCOPED_TRACE(c.label);
        database.execute("DELETE FROM `session`");
        auto writer = newWriter();
        writer->handleNewSessionInfo(connection, sessionPacket(2, "Qualify"));
        writer->handleNewConnection(connection, connectionPacket(1, ANNA, U"Anna"));
        writer->handleNewConnection(connection, connectionPacket(3, BORIS, U"Boris"));
        for (const std::uint32_t time : {91000u, BEST_LAP, 90700u}) {
            writer->handleLapCompleted(connection, lapOf(1, time));
            writer->handleLapCompleted(connection, lapOf(3, time + 500));
        }
        const std::string qualifying = std::to_string(writer->currentSession->session_id);
        const std::string event = std::to_string(writer->currentEvent->event_id);
        writer->handleSessionEnd(connection, AC::UDP::SessionEnd{});
        if (c.stoppedInOrder) {
            reply(*writer, connection, sessionPacket(2, "Qualify"));
        }

        writer = newWriter();
        reply(*writer, connection, sessionPacket(2, "Qualify"));
        writer->handleCarInfo(connection, carInfoPacket(1, true, ANNA, U"Anna"));
        reply(*writer, connection, sessionPacket(2, "Qualify"));

        const nlohmann::json latest = answer("/api/ac/event/" + event + "/session/latest", "session");
        EXPECT_EQ(std::to_string(latest.value("session_id", 0)), qualifying) << latest.dump();
        EXPECT_EQ(latest.value("is_finished", 0), 1);
        const nlohmann::json sessions = answer("/api/ac/event/" + event + "/sessions", "sessions");
        ASSERT_EQ(sessions.size(), 1u) << sessions.dump();
        EXPECT_EQ(std::to_string(sessions[0].value("session_id", 0)), qualifying);
        const nlohmann::json standings =
            answer("/api/ac/session/" + qualifying + "/qualifying/result/standings", "standings");
        ASSERT_EQ(standings.size(), 2u) << standings.dump();
        EXPECT_EQ(standings[0].value("best_lap_time", 0), static_cast<int>(BEST_LAP));
        EXPECT_EQ(standings[1].value("best_lap_time", 0), static_cast<int>(BEST_LAP + 500));

        // The next session is recorded as usual, with the driver found meanwhile.
        writer->handleNewSessionInfo(connection, sessionPacket(3, "Race"));
        const std::string race = std::to_string(writer->currentSession->session_id);
        writer->handleLapCompleted(connection, lapOf(1, 95000));
        const nlohmann::json next = answer("/api/ac/event/" + event + "/session/latest", "session");
        EXPECT_EQ(std::to_string(next.value("session_id", 0)), race);
        EXPECT_EQ(next.value("is_finished", 1), 0);
        EXPECT_EQ(answer("/api/ac/event/" + event + "/sessions", "sessions").size(), 2u);
        writer->handleSessionEnd(connection, AC::UDP::SessionEnd{});
    }
}

// The writer is away for 66 s while Anna drives her qualifying; the web server
// closes the silent session as stale when asked for the latest one. The
// writer, back while the race server still runs that qualifying (or, after
// its end, still shows its results), records into that one row: the session
// keeps one row with every lap, and no stint stays open.
TEST_F(ResultsScreenRestartTest, AWriterAwayOverAMinuteKeepsOneRowForItsSession)
{
    struct Case {
        const char* label;
        bool endedWhileAway; // the race server ended the qualifying meanwhile and shows its results
    };
    for (const Case c : {Case{"back during the qualifying", false}, Case{"back during its results", true}}) {
        SCOPED_TRACE(c.label);
        database.execute("DELETE FROM `session`");
        auto writer = newWriter();
        writer->handleNewSessionInfo(connection, sessionPacket(2, "Qualify"));
        writer->handleNewConnection(connection, connectionPacket(1, ANNA, U"Anna"));
        for (const std::uint32_t time : {91000u, BEST_LAP}) {
            writer->handleLapCompleted(connection, lapOf(1, time));
        }
        const std::int64_t qualifyingId = writer->currentSession->session_id;
        const std::string qualifying = std::to_string(qualifyingId);
        const std::string event = std::to_string(writer->currentEvent->event_id);
        writer.reset();
        // 66 s later, without a sleep.
        database.execute("UPDATE `session` SET start_time = start_time - INTERVAL 66 SECOND, finish_time = "
                         "finish_time - INTERVAL 66 SECOND, last_activity = last_activity - INTERVAL 66 SECOND");
        const nlohmann::json closed = answer("/api/ac/event/" + event + "/session/latest", "session");
        ASSERT_EQ(closed.value("is_finished", 0), 1) << "closed as stale: " << closed.dump();

        writer = newWriter();
        Model::Session stored(qualifyingId);
        stored.refresh(connection);
        const Util::TimePoint now = Util::currentSqlTimestamp();
        ASSERT_TRUE(takeOver(*writer, sentAt(sessionPacket(2, "Qualify"), stored.start_time, now), now));
        const nlohmann::json latest = answer("/api/ac/event/" + event + "/session/latest", "session");
        EXPECT_EQ(std::to_string(latest.value("session_id", 0)), qualifying) << latest.dump();
        EXPECT_EQ(latest.value("is_finished", 1), 0) << "it is running again";
        writer->handleCarInfo(connection, carInfoPacket(1, true, ANNA, U"Anna"));
        if (c.endedWhileAway) {
            writer->handleNewSessionInfo(connection, sessionPacket(3, "Race"));
            const nlohmann::json next = answer("/api/ac/event/" + event + "/session/latest", "session");
            EXPECT_NE(std::to_string(next.value("session_id", 0)), qualifying);
        } else {
            writer->handleLapCompleted(connection, lapOf(1, BEST_LAP - 100));
            writer->handleSessionEnd(connection, AC::UDP::SessionEnd{});
        }

        const nlohmann::json sessions = answer("/api/ac/event/" + event + "/sessions", "sessions");
        ASSERT_EQ(sessions.size(), c.endedWhileAway ? 2u : 1u) << sessions.dump();
        EXPECT_EQ(count("session", "name = 'Qualify'"), "1");
        EXPECT_EQ(count("stint_lap", "stint_id IN (SELECT session_stint_id FROM `session_stint` WHERE session_id = " +
                                         qualifying + ")"),
                  c.endedWhileAway ? "2" : "3")
            << "every lap in the one row";
        EXPECT_EQ(count("session_stint", "session_id = " + qualifying + " AND finished_at IS NULL"), "0");
        const nlohmann::json standings =
            answer("/api/ac/session/" + qualifying + "/qualifying/result/standings", "standings");
        ASSERT_EQ(standings.size(), 1u) << standings.dump();
        EXPECT_EQ(standings[0].value("best_lap_time", 0), static_cast<int>(c.endedWhileAway ? BEST_LAP : BEST_LAP - 100));
        if (writer->currentSession) {
            writer->handleSessionEnd(connection, AC::UDP::SessionEnd{});
        }
    }
}
