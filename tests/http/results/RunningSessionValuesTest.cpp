// Two values a front end meets while a session runs, as the writer's own
// handlers store them and docs/api.md says what they are: a running
// session's finish_time (never 0: the moment the writer opened its row), and
// a driver who has taken a car but completed no lap yet (in the qualifying and
// practice standings and the sector rankings without a time, in neither the
// race standings nor the lap chart).
#include <chrono>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/LifecycleFixture.hpp"
#include "support/http/RouteTestSupport.hpp"

using namespace Velmora;
using TestSupport::RecordedAnswer;
using TestSupport::routeRequest;

namespace {

class RunningSessionValuesTest : public TestSupport::LifecycleFixture {
protected:
    // The answer under `key` of `target`, which must succeed.
    static nlohmann::json answer(const std::string& target, const char* key)
    {
        const RecordedAnswer answered = routeRequest(target);
        EXPECT_EQ(answered.status, 200u) << target << ": " << answered.text();
        return answered.json()[key];
    }

    static std::int64_t microseconds(Util::TimePoint time) { return time.time_since_epoch().count(); }

    TestSupport::ScopedHttpConfig http{&database};
};

} // namespace

TEST_F(RunningSessionValuesTest, ARunningSessionsFinishTimeIsWhenTheWriterOpenedItsRow)
{
    const Util::TimePoint before = Util::currentSqlTimestamp();
    state.handleNewSessionInfo(connection, sessionPacket(3, "Race")); // 1.5 s after the race server began it
    const Util::TimePoint after = Util::currentSqlTimestamp();

    const auto session = answer("/api/ac/session/" + query("SELECT session_id FROM `session`"), "session");
    EXPECT_EQ(session["is_finished"], 0);
    const auto finish = session["finish_time"].get<std::int64_t>();
    EXPECT_GE(finish, microseconds(before));
    EXPECT_LE(finish, microseconds(after));
    EXPECT_EQ(finish - std::stoll(session["start_time"].get<std::string>()), 1'500'000)
        << "start_time is the race server's own start";
}

TEST_F(RunningSessionValuesTest, ADriverWithoutALapIsInTheStandingsAndSectorsButNotTheRaceTables)
{
    state.handleNewSessionInfo(connection, sessionPacket(3, "Race"));
    state.handleNewConnection(connection, connectionPacket(0, ANNA, U"Anna"));
    state.handleClientLoaded(connection, loadedPacket(0), requests);
    const std::string session = "/api/ac/session/" + query("SELECT session_id FROM `session`") + "/";
    const std::string anna = query("SELECT user_id FROM `user`");
    ASSERT_EQ(query("SELECT COUNT(*) FROM `session_stint`"), "1");

    EXPECT_EQ(answer(session + "race/result/standings", "standings"), nlohmann::json::array());
    EXPECT_EQ(answer(session + "race/result/laps", "laps"), nlohmann::json::array());
    for (const char* standings : {"qualifying/result/standings", "practice/result/standings"}) {
        const auto list = answer(session + standings, "standings");
        ASSERT_EQ(list.size(), 1u) << standings << ": " << list.dump();
        EXPECT_EQ(list[0]["user_id"].dump(), anna);
        EXPECT_EQ(list[0]["best_lap_time"], 0);
        EXPECT_EQ(list[0]["lap_id"], 0);
    }
    const auto sectors = answer(session + "result/sectors", "sectors");
    for (const char* list : {"sector1", "sector2", "sector3"}) {
        ASSERT_EQ(sectors[list].size(), 1u) << list << ": " << sectors.dump();
        EXPECT_EQ(sectors[list][0]["user_id"].dump(), anna);
        EXPECT_EQ(sectors[list][0]["best_sector_time"], 0);
    }
}
