// Qualifying and practice standings over stored sessions: best laps of
// several stints, a car change, ties on the best lap, entrants without a best
// lap, a best lap stored with time 0, and team events.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ResultTestSupport.hpp"

using namespace Velmora;
using Model::Session;
using TestSupport::LapRow;
using TestSupport::routeRequest;
using TestSupport::valuesOf;

namespace {

class QualiStandingsTest : public TestSupport::ResultTest {
protected:
    std::string qualifying(std::int64_t sessionId) { return sessionRoute(sessionId, "qualifying/result/standings"); }
};

} // namespace

TEST_F(QualiStandingsTest, EntrantsAreRankedByTheirFastestBestLapWithTiesByTheEarlierFinish)
{
    const auto quali = rows.session(rows.event("Cup").event_id, Session::QUALIFYING).session_id;
    const auto ann = rows.user("Ann").user_id;
    const auto bob = rows.user("Bob").user_id;
    const auto cid = rows.user("Cid").user_id;
    const auto dan = rows.user("Dan").user_id;
    const auto carA = rows.car("A").car_id;
    const auto carB = rows.car("BB").car_id;
    stint(quali, ann, carA, {{92100}, {93000}});
    const auto annBest =
        stint(quali, ann, carA, {{91700, 0, 0, 0, std::array<std::int32_t, 3>{30100, 30200, 31400}}, {}});
    stint(quali, ann, carA, {{95000, 1}}); // no best lap
    stint(quali, bob, carA, {{91700}}); // the same time, finished later
    stint(quali, ann, carB, {{93500}});
    stint(quali, cid, carA, {{90000, 1}, {89000, 0, 1}}); // only laps with a cut or a crash
    // A best lap of time 0, as old writers could store it: no time at all.
    const auto zero = stint(quali, dan, carA, {{0}});
    database.execute("UPDATE `session_stint` SET best_lap_id=" + id(zero.lapIds[0]) +
                     " WHERE session_stint_id=" + id(zero.id));

    const auto list = okValue(qualifying(quali), "standings");
    ASSERT_EQ(list.size(), 5u) << list.dump();
    EXPECT_EQ(valuesOf(list, "user_id"), (std::vector<std::int64_t>{ann, bob, ann, cid, dan}));
    EXPECT_EQ(valuesOf(list, "car_id"), (std::vector<std::int64_t>{carA, carA, carB, carA, carA}));
    EXPECT_EQ(valuesOf(list, "best_lap_time"), (std::vector<std::int64_t>{91700, 91700, 93500, 0, 0}));
    EXPECT_EQ(list[0]["lap_id"], annBest.lapIds[0]);
    EXPECT_EQ(valuesOf(list, "sector_1"), (std::vector<std::int64_t>{30100, 30566, 31166, 0, 0}));
    EXPECT_EQ(list[0]["sector_3"], 31400);
    EXPECT_EQ(list[3]["lap_id"], 0);
    // The valid laps of all three of Ann's stints in car A.
    EXPECT_EQ(valuesOf(list, "valid_laps"), (std::vector<std::int64_t>{3, 1, 1, 0, 0}));
    EXPECT_EQ(valuesOf(list, "gap"), (std::vector<std::int64_t>{-1, 0, 1800, -1, -1}));
    EXPECT_EQ(valuesOf(list, "interval"), (std::vector<std::int64_t>{-1, 0, 1800, -1, -1}));
    EXPECT_TRUE(list[1].contains("interval")) << "an interval of 0 is written";

    EXPECT_EQ(routeRequest(sessionRoute(quali, "practice/result/standings")).text(),
              routeRequest(qualifying(quali)).text());
}

TEST_F(QualiStandingsTest, AnswerTextHasTheStandingsSpacing)
{
    const auto practice = rows.session(rows.event("Cup").event_id, Session::PRACTICE).session_id;
    const auto ann = rows.user("Ann").user_id;
    const auto car = rows.car("A").car_id;
    const auto lap = stint(practice, ann, car, {{90000, 0, 0, 0, std::array<std::int32_t, 3>{29000, 30000, 31000}}});
    EXPECT_EQ(routeRequest(sessionRoute(practice, "practice/result/standings")).text(),
              "{\"status\":\"success\", \"standings\":[ {  \"user_id\":" + id(ann) + ", \"car_id\":" + id(car) +
                  ", \"lap_id\":" + id(lap.lapIds[0]) + ", \"best_lap_time\":90000, \"sector_1\":29000,"
                  " \"sector_2\":30000, \"sector_3\":31000, \"valid_laps\":1}]}");
}

TEST_F(QualiStandingsTest, ATeamHasOneEntryWithItsFastestDriverAndCar)
{
    const auto event = rows.event("Team cup", true).event_id;
    const auto quali = rows.session(event, Session::QUALIFYING).session_id;
    const auto ann = rows.user("Ann").user_id;
    const auto bob = rows.user("Bob").user_id;
    const auto cid = rows.user("Cid").user_id;
    const auto carA = rows.car("A").car_id;
    const auto carB = rows.car("BB").car_id;
    const auto carC = rows.car("CCC").car_id;
    const auto red = rows.team(event, carA, "Red", 1).team_id;
    const auto blue = rows.team(event, carB, "Blue", 2).team_id;
    const auto green = rows.team(event, carA, "Green", 3).team_id;
    stint(quali, ann, carA, {{90500}}, rows.member(red, ann).team_member_id);
    stint(quali, bob, carC, {{91000}, {91200}}, rows.member(red, bob).team_member_id);
    stint(quali, cid, carB, {{90800}}, rows.member(blue, cid).team_member_id);
    // Ann drives for a second team in the same car: that team keeps its own entry.
    stint(quali, ann, carA, {{92000}}, rows.member(green, ann).team_member_id);
    stint(quali, rows.user("Eve").user_id, carB, {{80000}}); // in no team

    const auto list = okValue(qualifying(quali), "standings");
    ASSERT_EQ(list.size(), 3u) << list.dump();
    EXPECT_EQ(valuesOf(list, "team_id"), (std::vector<std::int64_t>{red, blue, green}));
    EXPECT_EQ(valuesOf(list, "user_id"), (std::vector<std::int64_t>{-1, -1, -1})) << "no user_id key";
    EXPECT_EQ(valuesOf(list, "car_id"), (std::vector<std::int64_t>{carA, carB, carA}));
    EXPECT_EQ(valuesOf(list, "best_lap_time"), (std::vector<std::int64_t>{90500, 90800, 92000}));
    EXPECT_EQ(valuesOf(list, "valid_laps"), (std::vector<std::int64_t>{3, 1, 1}));
    EXPECT_EQ(valuesOf(list, "gap"), (std::vector<std::int64_t>{-1, 300, 1500}));
    EXPECT_EQ(valuesOf(list, "interval"), (std::vector<std::int64_t>{-1, 300, 1200}));
}
