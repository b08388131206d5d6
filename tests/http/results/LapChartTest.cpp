// The race lap chart over stored sessions: lap counts before sums, laps of
// time 0 and in-progress laps left out, a car change, team lists in lap order.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ResultTestSupport.hpp"

using namespace Velmora;
using TestSupport::LapRow;
using TestSupport::routeRequest;
using TestSupport::valuesOf;

namespace {

class LapChartTest : public TestSupport::ResultTest {
protected:
    std::string laps(std::int64_t sessionId) { return sessionRoute(sessionId, "race/result/laps"); }

    static std::vector<LapRow> timed(int count, std::int32_t time)
    {
        return std::vector<LapRow>(static_cast<std::size_t>(count), LapRow{time});
    }

    static std::vector<std::vector<std::int32_t>> lapTimes(const nlohmann::json& list)
    {
        std::vector<std::vector<std::int32_t>> times;
        for (const auto& entry : list) {
            times.push_back(entry.at("lap_times").get<std::vector<std::int32_t>>());
        }
        return times;
    }
};

} // namespace

TEST_F(LapChartTest, MoreLapsComeFirstThenTheSmallerSum)
{
    const auto race = rows.session(rows.event("Cup").event_id).session_id;
    const auto ann = rows.user("Ann").user_id;
    const auto bob = rows.user("Bob").user_id;
    const auto cid = rows.user("Cid").user_id;
    const auto carA = rows.car("A").car_id;
    const auto carB = rows.car("BB").car_id;
    stint(race, cid, carA, timed(10, 80000)); // fastest, but two laps short
    std::vector<LapRow> annLaps = timed(11, 91000);
    annLaps.insert(annLaps.begin() + 3, {LapRow{0}, LapRow{95000, 2}, LapRow{}}); // time 0, cuts, in progress
    stint(race, ann, carA, annLaps);
    stint(race, bob, carA, timed(12, 90000));
    stint(race, ann, carB, {{93000}, {92000}});

    const auto list = okValue(laps(race), "laps");
    ASSERT_EQ(list.size(), 4u) << list.dump();
    EXPECT_EQ(valuesOf(list, "user_id"), (std::vector<std::int64_t>{bob, ann, cid, ann}));
    EXPECT_EQ(valuesOf(list, "car_id"), (std::vector<std::int64_t>{carA, carA, carA, carB}));
    EXPECT_EQ(valuesOf(list, "team_id"), (std::vector<std::int64_t>{-1, -1, -1, -1}));
    const auto times = lapTimes(list);
    std::vector<std::int32_t> annExpected(11, 91000);
    annExpected.insert(annExpected.begin() + 3, 95000); // the lap with cuts counts
    EXPECT_EQ(times[1], annExpected);
    EXPECT_EQ(times[0], std::vector<std::int32_t>(12, 90000));
    EXPECT_EQ(times[3], (std::vector<std::int32_t>{93000, 92000})) << "in driving order";
}

TEST_F(LapChartTest, ATeamsDriversShareOneListPerCarInLapOrder)
{
    const auto event = rows.event("Team cup", true).event_id;
    const auto race = rows.session(event).session_id;
    const auto ann = rows.user("Ann").user_id;
    const auto bob = rows.user("Bob").user_id;
    const auto carA = rows.car("A").car_id;
    const auto carC = rows.car("CCC").car_id;
    const auto red = rows.team(event, carA, "Red", 1).team_id;
    const auto annInRed = rows.member(red, ann).team_member_id;
    const auto bobInRed = rows.member(red, bob).team_member_id;
    const auto annStint = stint(race, ann, carA, {}, annInRed).id;
    const auto bobStint = stint(race, bob, carA, {}, bobInRed).id;
    // Laps stored alternately into the two stints: one list in lap-id order.
    for (std::int32_t time : {90001, 90002, 90003, 90004}) {
        lap(time % 2 == 1 ? annStint : bobStint, LapRow{time});
    }
    stint(race, bob, carC, {{99000}}, bobInRed);
    stint(race, rows.user("Eve").user_id, carA, timed(8, 70000)); // in no team

    const auto list = okValue(laps(race), "laps");
    ASSERT_EQ(list.size(), 2u) << list.dump();
    EXPECT_EQ(valuesOf(list, "team_id"), (std::vector<std::int64_t>{red, red}));
    EXPECT_EQ(valuesOf(list, "user_id"), (std::vector<std::int64_t>{-1, -1})) << "no user_id key";
    EXPECT_EQ(valuesOf(list, "car_id"), (std::vector<std::int64_t>{carA, carC}));
    EXPECT_EQ(lapTimes(list), (std::vector<std::vector<std::int32_t>>{{90001, 90002, 90003, 90004}, {99000}}));
}

TEST_F(LapChartTest, AnswerTextIsWithoutBlanks)
{
    const auto race = rows.session(rows.event("Cup").event_id).session_id;
    const auto ann = rows.user("Ann").user_id;
    const auto car = rows.car("A").car_id;
    stint(race, ann, car, {{90000}, {}});
    EXPECT_EQ(routeRequest(laps(race)).text(), "{\"status\":\"success\", \"laps\":[{\"user_id\":" + id(ann) +
                                                   ",\"car_id\":" + id(car) + ",\"lap_times\":[90000]}]}");
}
