// Stint results over stored sessions: which stints and laps are listed, the
// truncated mean and its gap, the best-lap marks, team answers across drivers
// and cars, and the exact texts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ResultTestSupport.hpp"

using namespace Velmora;
using TestSupport::LapRow;
using TestSupport::routeRequest;

namespace {

class StintResultsTest : public TestSupport::ResultTest {
protected:
    std::string driverStints(std::int64_t sessionId, std::int64_t userId, std::int64_t carId)
    {
        return sessionRoute(sessionId, "result/stints/user/" + id(userId) + "/car/" + id(carId));
    }
    std::string teamStints(std::int64_t sessionId, std::int64_t teamId)
    {
        return sessionRoute(sessionId, "result/stints/team/" + id(teamId));
    }
    void setLaps(std::int64_t stintId, int laps)
    {
        database.execute("UPDATE `session_stint` SET laps=" + std::to_string(laps) +
                         " WHERE session_stint_id=" + id(stintId));
    }
};

} // namespace

TEST_F(StintResultsTest, StintsListTheirTimedLapsWithMeanAndBestMarks)
{
    const auto race = driverSession();
    const auto& [ann, bob, cid, dan, eve, carA, carB, carC] = cast();
    // Two clean laps on the best time, one with a cut on it, a slower one with
    // a cut, a lap of time 0 (neither listed nor counted) and the lap being driven.
    const auto first = stint(race, ann, carA, {{90000}, {91000, 1}, {0}, {90000}, {90000, 1}, {}});
    const auto truncated = stint(race, ann, carA, {{90001}, {90000}, {90001}});
    // Counters that disagree with the rows: the laps are counted from the rows.
    const auto uncounted = stint(race, ann, carA, {{88000}});
    setLaps(uncounted.id, 0); // its timed lap counts, and lists it
    const auto noBest = stint(race, ann, carA, {{95000, 1}});
    stint(race, ann, carA, {{0}, {0}}); // laps without a time only: as a stint without laps
    const auto withoutRows = stint(race, ann, carA, {});
    setLaps(withoutRows.id, 3); // no lap row to count: left out like a stint without laps
    stint(race, ann, carB, {{89000}}); // another car

    const auto answer = okValue(driverStints(race, ann, carA), "stints");
    EXPECT_EQ(answer["user_id"], ann);
    EXPECT_EQ(answer["car_id"], carA);
    EXPECT_FALSE(answer.contains("team_id"));
    const auto& stints = answer["stints"];
    ASSERT_EQ(stints.size(), 4u) << answer.dump();
    expectColumns(stints, {
                              {"total_laps", {4, 3, 1, 1}},
                              {"valid_laps", {2, 3, 1, 0}},
                              {"best_lap_time", {90000, 90000, 88000, 0}},
                              // 361000 / 4 and 270002 / 3 truncated; no gap without a best lap.
                              {"avg_lap_time", {90250, 90000, 88000, 95000}},
                              {"avg_lap_gap", {250, 0, 0, -1}},
                              {"user_id", {-1, -1, -1, -1}},
                          });
    const auto& lapIds = first.lapIds;
    expectColumns(stints[0]["laps"], {
                                         {"lap_id", {lapIds[0], lapIds[1], lapIds[3], lapIds[4]}},
                                         {"lap_time", {90000, 91000, 90000, 90000}},
                                         {"cuts", {0, 1, 0, 1}},
                                         {"best_lap", {1, -1, 1, -1}},
                                     });
    expectColumns(stints[1]["laps"], {{"lap_id", truncated.lapIds}, {"best_lap", {-1, 1, -1}}});
    expectColumns(stints[2]["laps"], {{"lap_id", uncounted.lapIds}, {"best_lap", {1}}});
    expectColumns(stints[3]["laps"], {{"lap_id", noBest.lapIds}, {"best_lap", {-1}}});
}

TEST_F(StintResultsTest, AnswerTextIsWithoutBlanksButBeforeTheFirstStintAndLap)
{
    const auto race = driverSession();
    const auto ann = cast().ann;
    const auto car = cast().carA;
    const auto stored = stint(race, ann, car, {{90000}, {90300, 0, 1, 2}});
    database.execute("UPDATE `stint_lap` SET tyre='S\"x\\\\' WHERE stint_lap_id=" + id(stored.lapIds[1]));
    const std::string lap = "\"sector_1\":30000,\"sector_2\":30000,\"sector_3\":30000,\"grip\":0.97,\"tyre\":\"M\","
                            "\"avg_speed\":160,\"max_speed\":250,\"cuts\":0,\"crashes\":0,\"car_crashes\":0,";
    EXPECT_EQ(routeRequest(driverStints(race, ann, car)).text(),
              "{\"status\":\"success\", \"stints\":{\"user_id\":" + id(ann) + ",\"car_id\":" + id(car) +
                  ",\"stints\":[ {\"total_laps\":2,\"valid_laps\":1,\"best_lap_time\":90000,\"avg_lap_time\":90150,"
                  "\"avg_lap_gap\":150,\"laps\":[ {\"lap_id\":" + id(stored.lapIds[0]) + ",\"lap_time\":90000," + lap +
                  "\"finish_at\":" + std::to_string(TestSupport::lapFinish(1).time_since_epoch().count()) +
                  ",\"best_lap\":1},{\"lap_id\":" + id(stored.lapIds[1]) +
                  ",\"lap_time\":90300,\"sector_1\":30100,\"sector_2\":30100,\"sector_3\":30100,\"grip\":0.97,"
                  "\"tyre\":\"S\\\"x\\\\\",\"avg_speed\":160,\"max_speed\":250,\"cuts\":0,\"crashes\":1,"
                  "\"car_crashes\":2,\"finish_at\":" +
                  std::to_string(TestSupport::lapFinish(2).time_since_epoch().count()) + "}]}]}}");
    const auto parsed = okValue(driverStints(race, ann, car), "stints");
    EXPECT_EQ(parsed["stints"][0]["laps"][1]["tyre"], "S\"x\\");
    EXPECT_EQ(parsed["stints"][0]["laps"][0]["finish_at"], 1714564801250000);
}

TEST_F(StintResultsTest, ATeamListsTheStintsOfAllItsMembersWithTheTeamsCar)
{
    const auto& [ann, bob, cid, dan, eve, carA, carB, carC] = cast();
    const auto [event, race, red, blue] = teamSession();
    const auto annInRed = rows.member(red, ann).team_member_id;
    const auto bobInRed = rows.member(red, bob, false).team_member_id; // inactive members count too
    const auto annsStint = stint(race, ann, carA, {{90000}, {91000}}, annInRed);
    stint(race, bob, carC, {{92000}}, bobInRed);
    stint(race, ann, carA, {{93000}}, rows.member(blue, ann).team_member_id); // another team
    stint(race, bob, carA, {{94000}}); // in no team
    const auto empty = stint(race, ann, carB, {}, annInRed); // the team's last stint: no laps
    setLaps(empty.id, 0);

    const auto answer = okValue(teamStints(race, red), "stints");
    EXPECT_EQ(answer["team_id"], red);
    EXPECT_FALSE(answer.contains("user_id"));
    EXPECT_EQ(answer["car_id"], carA) << "the car of the team's fastest stint (TeamCarTest)";
    ASSERT_EQ(answer["stints"].size(), 2u) << answer.dump();
    expectColumns(answer["stints"], {{"user_id", {ann, bob}}, {"avg_lap_time", {90500, 92000}}});

    // Without Ann's stint the fastest is the one Bob drove.
    database.execute("DELETE FROM `session_stint` WHERE session_stint_id=" + id(annsStint.id));
    EXPECT_EQ(okValue(teamStints(race, red), "stints")["car_id"], carC);

    const auto lonely = rows.team(event, carA, "Lonely", 9).team_id;
    EXPECT_EQ(routeRequest(teamStints(race, lonely)).text(),
              "{\"status\":\"success\", \"stints\":{\"team_id\":" + id(lonely) + ",\"car_id\":-1,\"stints\":[]}}");
}
