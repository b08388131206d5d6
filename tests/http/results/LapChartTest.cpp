// The race lap chart over stored sessions: lap counts before sums, laps of
// time 0 and in-progress laps left out, a car change, team lists in lap order.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ResultTestSupport.hpp"

using namespace Velmora;
using TestSupport::LapRow;
using TestSupport::routeRequest;

namespace {

using LapTimes = std::vector<std::vector<std::int32_t>>;

class LapChartTest : public TestSupport::ResultTest {
protected:
    std::string laps(std::int64_t sessionId) { return sessionRoute(sessionId, "race/result/laps"); }

    // Gives count identical laps, each with the given time; a count of 0 gives an empty list.
    static std::vector<LapRow> timed(int count, std::int32_t time)
    {
        return std::vector<LapRow>(static_cast<std::size_t>(count), LapRow{time});
    }

    // Collects each entry's lap_times array in answer order, so a whole chart can be compared at
    // once; at() throws if an entry lacks the key.
    static LapTimes lapTimes(const nlohmann::json& list)
    {
        LapTimes times;
        for (const auto& entry : list) {
            times.push_back(entry.at("lap_times").get<std::vector<std::int32_t>>());
        }
        return times;
    }
};

} // namespace

// Bob and Ann both have 12 counted laps, so the sum decides: Bob's is 12×90000 = 1080000 and Ann's
// is 11×91000 + 95000 = 1096000. Cid's 10 laps rank him after both, despite his faster laps.
TEST_F(LapChartTest, MoreLapsComeFirstThenTheSmallerSum)
{
    const auto race = driverSession();
    const auto& [ann, bob, cid, dan, eve, carA, carB, carC] = cast();
    stint(race, cid, carA, timed(10, 80000)); // fastest, but two laps short
    std::vector<LapRow> annLaps = timed(11, 91000);
    annLaps.insert(annLaps.begin() + 3, {LapRow{0}, LapRow{95000, 2}, LapRow{}}); // time 0, cuts, in progress
    stint(race, ann, carA, annLaps);
    stint(race, bob, carA, timed(12, 90000));
    // Ann's stint in car B gets an entry of its own, apart from her car A laps.
    stint(race, ann, carB, {{93000}, {92000}});

    const auto list = okValue(laps(race), "laps");
    ASSERT_EQ(list.size(), 4u) << list.dump();
    // A -1 stands for a key the entry lacks, as the exact answer text in the last test shows for
    // team_id.
    expectColumns(list, {
                            {"user_id", {bob, ann, cid, ann}},
                            {"team_id", {-1, -1, -1, -1}},
                            {"car_id", {carA, carA, carA, carB}},
                        });
    std::vector<std::int32_t> annTimes(11, 91000);
    annTimes.insert(annTimes.begin() + 3, 95000); // the lap with cuts counts
    // Each list in driving order.
    EXPECT_EQ(lapTimes(list), (LapTimes{std::vector<std::int32_t>(12, 90000), annTimes,
                                        std::vector<std::int32_t>(10, 80000), {93000, 92000}}));
}

TEST_F(LapChartTest, ATeamsDriversShareOneListPerCarInLapOrder)
{
    const auto& [ann, bob, cid, dan, eve, carA, carB, carC] = cast();
    const auto [event, race, red, blue] = teamSession();
    const auto bobInRed = rows.member(red, bob).team_member_id;
    const auto annStint = stint(race, ann, carA, {}, rows.member(red, ann).team_member_id).id;
    const auto bobStint = stint(race, bob, carA, {}, bobInRed).id;
    // Laps stored alternately into the two stints: one list in lap-id order.
    for (std::int32_t time : {90001, 90002, 90003, 90004}) {
        // Odd times go into Ann's stint and even ones into Bob's. The chart merges both red
        // members' car A stints into one list.
        lap(time % 2 == 1 ? annStint : bobStint, LapRow{time});
    }
    stint(race, bob, carC, {{99000}}, bobInRed);
    // Eve belongs to no team, so the team chart leaves her out despite her eight laps.
    stint(race, eve, carA, timed(8, 70000)); // in no team

    const auto list = okValue(laps(race), "laps");
    ASSERT_EQ(list.size(), 2u) << list.dump();
    expectColumns(list, {{"team_id", {red, red}}, {"user_id", {-1, -1}}, {"car_id", {carA, carC}}});
    EXPECT_EQ(lapTimes(list), (LapTimes{{90001, 90002, 90003, 90004}, {99000}}));
}

TEST_F(LapChartTest, AnswerTextIsWithoutBlanks)
{
    const auto race = driverSession();
    const auto& c = cast();
    stint(race, c.ann, c.carA, {{90000}, {}});
    // The in-progress lap is left out, so only 90000 remains in lap_times.
    EXPECT_EQ(routeRequest(laps(race)).text(), "{\"status\":\"success\", \"laps\":[{\"user_id\":" + id(c.ann) +
                                                   ",\"car_id\":" + id(c.carA) + ",\"lap_times\":[90000]}]}");
}
