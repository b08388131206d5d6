// Race standings over stored sessions: a driver race with two stints, a car
// change, a cut lap, a lap of time 0, an in-progress lap and a stint without
// lap rows; a team race with a teamless stint; totals beyond 32 bits.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ResultTestSupport.hpp"

using namespace Velmora;
using TestSupport::LapRow;

namespace {

class RaceStandingsTest : public TestSupport::ResultTest {
protected:
    std::string standings(std::int64_t sessionId) { return sessionRoute(sessionId, "race/result/standings"); }
};

} // namespace

TEST_F(RaceStandingsTest, DriversAreClassifiedByLapsThenTotalTime)
{
    const auto race = driverSession();
    const auto& [ann, bob, cid, dan, eve, carA, carB, carC] = cast();
    stint(race, ann, carA, {{90000}, {91000, 1}});
    stint(race, ann, carA, {{92000}, {}}); // the second lap is being driven
    stint(race, bob, carA, {{89000}, {89500}, {90000}});
    stint(race, cid, carA, {{95000}, {0}}); // a lap without a time counts for nothing
    stint(race, ann, carB, {{93000}});
    const auto empty = stint(race, dan, carA, {});
    database.execute("UPDATE `session_stint` SET laps=5 WHERE session_stint_id=" + id(empty.id));

    const auto list = okValue(standings(race), "standings");
    ASSERT_EQ(list.size(), 4u) << list.dump();
    expectColumns(list, {
                            {"user_id", {bob, ann, ann, cid}},
                            {"team_id", {-1, -1, -1, -1}},
                            {"car_id", {carA, carA, carB, carA}},
                            {"laps", {3, 3, 1, 1}},
                            {"valid_laps", {3, 2, 1, 1}},
                            {"total_time", {268500, 273000, 93000, 95000}},
                            // 4500 ms behind on the same lap count; two laps behind, then 2000 ms more.
                            {"gap", {-1, 9000, 5, 5}},
                            {"interval", {-1, 9000, 5, 4000}},
                        });
}

TEST_F(RaceStandingsTest, AnswerTextHasTheStandingsSpacing)
{
    const auto race = driverSession();
    const auto& c = cast();
    stint(race, c.ann, c.carA, {{90000}, {90000}});
    stint(race, c.bob, c.carA, {{90000}, {90100, 1}});
    EXPECT_EQ(TestSupport::routeRequest(standings(race)).text(),
              "{\"status\":\"success\", \"standings\":["
              " {  \"user_id\":" + id(c.ann) + ", \"car_id\":" + id(c.carA) + ", \"laps\":2, \"valid_laps\":2,"
              " \"total_time\":180000},"
              "{  \"user_id\":" + id(c.bob) + ", \"car_id\":" + id(c.carA) + ", \"laps\":2, \"valid_laps\":1,"
              " \"gap\":200, \"interval\":200, \"total_time\":180100}]}");
}

TEST_F(RaceStandingsTest, TeamsAddUpTheirDriversPerCarAndTeamlessStintsCountNowhere)
{
    const auto& [ann, bob, cid, dan, eve, carA, carB, carC] = cast();
    const auto [event, race, red, blue] = teamSession();
    const auto annInRed = rows.member(red, ann).team_member_id;
    const auto bobInRed = rows.member(red, bob, false).team_member_id; // no longer active: still counts
    stint(race, ann, carA, {{90000}, {90000}}, annInRed);
    stint(race, bob, carA, {{91000}}, bobInRed);
    stint(race, bob, carC, {{95000}}, bobInRed);
    stint(race, cid, carB, {{89000}, {89000}, {89000}}, rows.member(blue, cid).team_member_id);
    stint(race, eve, carB, {{80000}, {80000}, {80000}, {80000}}); // in no team

    const auto list = okValue(standings(race), "standings");
    ASSERT_EQ(list.size(), 3u) << list.dump();
    expectColumns(list, {
                            {"team_id", {blue, red, red}},
                            {"user_id", {-1, -1, -1}},
                            {"car_id", {carB, carA, carC}},
                            {"laps", {3, 3, 1}},
                            {"total_time", {267000, 271000, 95000}},
                            {"gap", {-1, 8000, 5}},
                            {"interval", {-1, 8000, 5}},
                        });
}

TEST_F(RaceStandingsTest, TotalsOfALongRaceDoNotOverflow)
{
    const auto race = driverSession();
    const auto& c = cast();
    // Two laps near the largest time a lap row holds: 4,000,000,000 ms in all.
    stint(race, c.ann, c.carA, {{1'500'000'000}, {1'500'000'000}});
    stint(race, c.bob, c.carA, {{2'000'000'000}, {2'000'000'000}});
    expectColumns(okValue(standings(race), "standings"), {
                                                             {"total_time", {3'000'000'000, 4'000'000'000}},
                                                             {"gap", {-1, 2'000'000'000}},
                                                         });
}
