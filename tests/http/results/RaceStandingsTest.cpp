// Race standings over stored sessions: a driver race with two stints, a car
// change, a cut lap, a lap of time 0, an in-progress lap and a stint without
// lap rows; a team race with a teamless stint; totals beyond 32 bits.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ResultTestSupport.hpp"

using namespace Velmora;
using TestSupport::LapRow;
using TestSupport::valuesOf;

namespace {

class RaceStandingsTest : public TestSupport::ResultTest {
protected:
    std::string standings(std::int64_t sessionId) { return sessionRoute(sessionId, "race/result/standings"); }
};

} // namespace

TEST_F(RaceStandingsTest, DriversAreClassifiedByLapsThenTotalTime)
{
    const auto race = rows.session(rows.event("Cup").event_id).session_id;
    const auto ann = rows.user("Ann").user_id;
    const auto bob = rows.user("Bob").user_id;
    const auto cid = rows.user("Cid").user_id;
    const auto dan = rows.user("Dan").user_id;
    const auto carA = rows.car("A").car_id;
    const auto carB = rows.car("BB").car_id;
    stint(race, ann, carA, {{90000}, {91000, 1}});
    stint(race, ann, carA, {{92000}, {}}); // the second lap is being driven
    stint(race, bob, carA, {{89000}, {89500}, {90000}});
    stint(race, cid, carA, {{95000}, {0}}); // a lap without a time still counts
    stint(race, ann, carB, {{93000}});
    const auto empty = stint(race, dan, carA, {});
    database.execute("UPDATE `session_stint` SET laps=5 WHERE session_stint_id=" + id(empty.id));

    const auto list = okValue(standings(race), "standings");
    ASSERT_EQ(list.size(), 4u) << list.dump();
    EXPECT_EQ(valuesOf(list, "user_id"), (std::vector<std::int64_t>{bob, ann, cid, ann}));
    EXPECT_EQ(valuesOf(list, "car_id"), (std::vector<std::int64_t>{carA, carA, carA, carB}));
    EXPECT_EQ(valuesOf(list, "laps"), (std::vector<std::int64_t>{3, 3, 2, 1}));
    EXPECT_EQ(valuesOf(list, "valid_laps"), (std::vector<std::int64_t>{3, 2, 1, 1}));
    EXPECT_EQ(valuesOf(list, "total_time"), (std::vector<std::int64_t>{268500, 273000, 95000, 93000}));
    // 4500 ms behind on the same lap count; one and two laps behind.
    EXPECT_EQ(valuesOf(list, "gap"), (std::vector<std::int64_t>{-1, 9000, 3, 5}));
    EXPECT_EQ(valuesOf(list, "interval"), (std::vector<std::int64_t>{-1, 9000, 3, 3}));
    EXPECT_EQ(valuesOf(list, "team_id"), (std::vector<std::int64_t>{-1, -1, -1, -1}));
}

TEST_F(RaceStandingsTest, AnswerTextHasTheStandingsSpacing)
{
    const auto race = rows.session(rows.event("Cup").event_id).session_id;
    const auto ann = rows.user("Ann").user_id;
    const auto bob = rows.user("Bob").user_id;
    const auto car = rows.car("A").car_id;
    stint(race, ann, car, {{90000}, {90000}});
    stint(race, bob, car, {{90000}, {90100, 1}});
    EXPECT_EQ(TestSupport::routeRequest(standings(race)).text(),
              "{\"status\":\"success\", \"standings\":["
              " {  \"user_id\":" + id(ann) + ", \"car_id\":" + id(car) + ", \"laps\":2, \"valid_laps\":2,"
              " \"total_time\":180000},"
              "{  \"user_id\":" + id(bob) + ", \"car_id\":" + id(car) + ", \"laps\":2, \"valid_laps\":1,"
              " \"gap\":200, \"interval\":200, \"total_time\":180100}]}");
}

TEST_F(RaceStandingsTest, TeamsAddUpTheirDriversPerCarAndTeamlessStintsCountNowhere)
{
    const auto event = rows.event("Team cup", true).event_id;
    const auto race = rows.session(event).session_id;
    const auto ann = rows.user("Ann").user_id;
    const auto bob = rows.user("Bob").user_id;
    const auto cid = rows.user("Cid").user_id;
    const auto eve = rows.user("Eve").user_id;
    const auto carA = rows.car("A").car_id;
    const auto carB = rows.car("BB").car_id;
    const auto carC = rows.car("CCC").car_id;
    const auto red = rows.team(event, carA, "Red", 1).team_id;
    const auto blue = rows.team(event, carB, "Blue", 2).team_id;
    const auto annInRed = rows.member(red, ann).team_member_id;
    const auto bobInRed = rows.member(red, bob, false).team_member_id; // no longer active: still counts
    const auto cidInBlue = rows.member(blue, cid).team_member_id;
    stint(race, ann, carA, {{90000}, {90000}}, annInRed);
    stint(race, bob, carA, {{91000}}, bobInRed);
    stint(race, bob, carC, {{95000}}, bobInRed);
    stint(race, cid, carB, {{89000}, {89000}, {89000}}, cidInBlue);
    stint(race, eve, carB, {{80000}, {80000}, {80000}, {80000}}); // in no team

    const auto list = okValue(standings(race), "standings");
    ASSERT_EQ(list.size(), 3u) << list.dump();
    EXPECT_EQ(valuesOf(list, "team_id"), (std::vector<std::int64_t>{blue, red, red}));
    EXPECT_EQ(valuesOf(list, "user_id"), (std::vector<std::int64_t>{-1, -1, -1})) << "no user_id key";
    EXPECT_EQ(valuesOf(list, "car_id"), (std::vector<std::int64_t>{carB, carA, carC}));
    EXPECT_EQ(valuesOf(list, "laps"), (std::vector<std::int64_t>{3, 3, 1}));
    EXPECT_EQ(valuesOf(list, "total_time"), (std::vector<std::int64_t>{267000, 271000, 95000}));
    EXPECT_EQ(valuesOf(list, "gap"), (std::vector<std::int64_t>{-1, 8000, 5}));
    EXPECT_EQ(valuesOf(list, "interval"), (std::vector<std::int64_t>{-1, 8000, 5}));
}

TEST_F(RaceStandingsTest, TotalsOfALongRaceDoNotOverflow)
{
    const auto race = rows.session(rows.event("Cup").event_id).session_id;
    const auto car = rows.car("A").car_id;
    // Two laps near the largest time a lap row holds: 4,000,000,000 ms in all.
    stint(race, rows.user("Ann").user_id, car, {{1'500'000'000}, {1'500'000'000}});
    stint(race, rows.user("Bob").user_id, car, {{2'000'000'000}, {2'000'000'000}});
    const auto list = okValue(standings(race), "standings");
    EXPECT_EQ(valuesOf(list, "total_time"), (std::vector<std::int64_t>{3'000'000'000, 4'000'000'000}));
    EXPECT_EQ(valuesOf(list, "gap"), (std::vector<std::int64_t>{-1, 2'000'000'000}));
}
