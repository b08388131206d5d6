// Sector rankings over stored sessions: best sectors of clean laps only,
// entrants without a clean timed lap ranked last with 0, the sector-3 rule,
// a car change, a lap of time 0, an in-progress lap and team events.
#include <array>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ResultTestSupport.hpp"

using namespace Velmora;
using TestSupport::LapRow;
using TestSupport::routeRequest;
using TestSupport::valuesOf;

namespace {

LapRow lapWith(std::int32_t s1, std::int32_t s2, std::int32_t s3, std::int32_t cuts = 0, std::int32_t crashes = 0)
{
    return LapRow{s1 + s2 + s3 + 1, cuts, crashes, 0, std::array<std::int32_t, 3>{s1, s2, s3}};
}

class SectorResultsTest : public TestSupport::ResultTest {
protected:
    std::string sectors(std::int64_t sessionId) { return sessionRoute(sessionId, "result/sectors"); }

    // (entrant id, best time) of each entry in list order.
    static std::vector<std::pair<std::int64_t, std::int64_t>> ranking(const nlohmann::json& list,
                                                                     const std::string& entrant = "user_id")
    {
        std::vector<std::pair<std::int64_t, std::int64_t>> entries;
        for (const auto& entry : list) {
            entries.emplace_back(entry.at(entrant).get<std::int64_t>(),
                                 entry.at("best_sector_time").get<std::int64_t>());
        }
        return entries;
    }
};

} // namespace

TEST_F(SectorResultsTest, EachSectorRanksTheBestCleanTimesWithEntrantsWithoutTimeLast)
{
    const auto race = rows.session(rows.event("Cup").event_id).session_id;
    const auto ann = rows.user("Ann").user_id;
    const auto bob = rows.user("Bob").user_id;
    const auto cid = rows.user("Cid").user_id;
    const auto dan = rows.user("Dan").user_id;
    const auto eve = rows.user("Eve").user_id;
    const auto carA = rows.car("A").car_id;
    const auto carB = rows.car("BB").car_id;
    stint(race, ann, carA, {lapWith(30000, 31000, 29000), lapWith(30500, 30800, 29500),
                            lapWith(20000, 20000, 20000, 1)}); // faster, but with a cut
    // An in-progress lap with a first sector, and clean laps without a third sector.
    stint(race, bob, carA, {lapWith(30100, 30700, 0), LapRow{std::nullopt, 0, 0, 0, std::array<std::int32_t, 3>{
                                                                                        10000, 0, 0}}});
    stint(race, cid, carA, {lapWith(25000, 25000, 25000, 1), lapWith(25000, 25000, 25000, 0, 2)});
    stint(race, dan, carA, {}); // no laps at all
    stint(race, eve, carA, {LapRow{0, 0, 0, 0, std::array<std::int32_t, 3>{1000, 1000, 1000}}}); // in no part
    stint(race, ann, carB, {lapWith(30250, 31000, 29100)});

    const auto answer = okValue(sectors(race), "sectors");
    using Ranking = std::vector<std::pair<std::int64_t, std::int64_t>>;
    const Ranking sector1 = ranking(answer["sector1"]);
    ASSERT_EQ(sector1.size(), 5u) << answer.dump();
    EXPECT_EQ(Ranking(sector1.begin(), sector1.begin() + 3), (Ranking{{ann, 30000}, {bob, 30100}, {ann, 30250}}));
    // The entrants without a time come last in no defined order.
    EXPECT_EQ(std::set(sector1.begin() + 3, sector1.end()), (std::set<std::pair<std::int64_t, std::int64_t>>{
                                                                {cid, 0}, {dan, 0}}));
    EXPECT_EQ(valuesOf(answer["sector1"], "car_id"), (std::vector<std::int64_t>{carA, carA, carB, carA, carA}));
    EXPECT_EQ(valuesOf(answer["sector1"], "gap"), (std::vector<std::int64_t>{-1, 100, 250, -1, -1}));
    EXPECT_EQ(valuesOf(answer["sector1"], "interval"), (std::vector<std::int64_t>{-1, 100, 150, -1, -1}));

    const Ranking sector2 = ranking(answer["sector2"]);
    ASSERT_EQ(sector2.size(), 5u);
    EXPECT_EQ(Ranking(sector2.begin(), sector2.begin() + 3), (Ranking{{bob, 30700}, {ann, 30800}, {ann, 31000}}));
    EXPECT_EQ(valuesOf(answer["sector2"], "gap"), (std::vector<std::int64_t>{-1, 100, 300, -1, -1}));
    EXPECT_EQ(valuesOf(answer["sector2"], "interval"), (std::vector<std::int64_t>{-1, 100, 200, -1, -1}));

    // Bob has sector times but none in sector 3: he is not in that list.
    const Ranking sector3 = ranking(answer["sector3"]);
    ASSERT_EQ(sector3.size(), 4u);
    EXPECT_EQ(Ranking(sector3.begin(), sector3.begin() + 2), (Ranking{{ann, 29000}, {ann, 29100}}));
    EXPECT_EQ(valuesOf(answer["sector3"], "car_id")[1], carB);
    EXPECT_EQ(valuesOf(answer["sector3"], "team_id"), (std::vector<std::int64_t>{-1, -1, -1, -1}));
}

TEST_F(SectorResultsTest, AnswerTextHasTheSectorSpacing)
{
    const auto race = rows.session(rows.event("Cup").event_id).session_id;
    const auto ann = rows.user("Ann").user_id;
    const auto bob = rows.user("Bob").user_id;
    const auto car = rows.car("A").car_id;
    stint(race, ann, car, {lapWith(30000, 31000, 29000)});
    stint(race, bob, car, {lapWith(30100, 31200, 0)});
    const std::string a = "{  \"user_id\":" + id(ann) + ", \"car_id\":" + id(car) + ", \"best_sector_time\":";
    const std::string b = "{  \"user_id\":" + id(bob) + ", \"car_id\":" + id(car) + ", \"best_sector_time\":";
    EXPECT_EQ(routeRequest(sectors(race)).text(),
              "{\"status\":\"success\", \"sectors\":{  \"sector1\":[ " + a + "30000}," + b +
                  "30100, \"gap\":100, \"interval\":100}], \"sector2\":[ " + a + "31000}," + b +
                  "31200, \"gap\":200, \"interval\":200}], \"sector3\":[ " + a + "29000}]}}");
}

TEST_F(SectorResultsTest, TeamEventsRankTeamsPerCar)
{
    const auto event = rows.event("Team cup", true).event_id;
    const auto race = rows.session(event).session_id;
    const auto ann = rows.user("Ann").user_id;
    const auto bob = rows.user("Bob").user_id;
    const auto carA = rows.car("A").car_id;
    const auto carC = rows.car("CCC").car_id;
    const auto red = rows.team(event, carA, "Red", 1).team_id;
    const auto blue = rows.team(event, carA, "Blue", 2).team_id;
    stint(race, ann, carA, {lapWith(30000, 31000, 29000)}, rows.member(red, ann).team_member_id);
    stint(race, bob, carA, {lapWith(29000, 32000, 30000)}, rows.member(red, bob).team_member_id);
    stint(race, bob, carC, {lapWith(31000, 31000, 31000, 1)}, rows.member(blue, bob).team_member_id);
    stint(race, rows.user("Eve").user_id, carA, {lapWith(1, 1, 1)}); // in no team

    const auto answer = okValue(sectors(race), "sectors");
    EXPECT_EQ(ranking(answer["sector1"], "team_id"),
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{red, 29000}, {blue, 0}}));
    EXPECT_EQ(ranking(answer["sector2"], "team_id"),
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{red, 31000}, {blue, 0}}));
    EXPECT_EQ(ranking(answer["sector3"], "team_id"),
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{red, 29000}, {blue, 0}}));
    EXPECT_EQ(valuesOf(answer["sector1"], "car_id"), (std::vector<std::int64_t>{carA, carC}));
    EXPECT_EQ(valuesOf(answer["sector1"], "user_id"), (std::vector<std::int64_t>{-1, -1})) << "no user_id key";
}
