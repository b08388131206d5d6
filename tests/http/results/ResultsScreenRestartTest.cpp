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
