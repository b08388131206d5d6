// Sector rankings over stored sessions: best sectors of clean laps only,
// entrants without a clean timed lap ranked last with 0, the sector-3 rule,
// a car change, a lap of time 0, an in-progress lap and team events.
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ResultTestSupport.hpp"

using namespace Velmora;
using TestSupport::LapRow;
using TestSupport::routeRequest;

namespace {

using Sectors = std::array<std::int32_t, 3>;
using Ranking = std::vector<std::pair<std::int64_t, std::int64_t>>; // entrant id, best time

LapRow lapWith(std::int32_t s1, std::int32_t s2, std::int32_t s3, std::int32_t cuts = 0, std::int32_t crashes = 0)
{
    return LapRow{s1 + s2 + s3 + 1, cuts, crashes, 0, Sectors{s1, s2, s3}};
}

class SectorResultsTest : public TestSupport::ResultTest {
protected:
    std::string sectors(std::int64_t sessionId) { return sessionRoute(sessionId, "result/sectors"); }

    static Ranking ranking(const nlohmann::json& list, const std::string& entrant = "user_id")
    {
        Ranking entries;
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
    const auto race = driverSession();
    const auto& [ann, bob, cid, dan, eve, carA, carB, carC] = cast();
    stint(race, ann, carA, {lapWith(30000, 31000, 29000), lapWith(30500, 30800, 29500),
                            lapWith(20000, 20000, 20000, 1)}); // faster, but with a cut
    // Clean laps without a third sector, and an in-progress lap with a first sector.
    stint(race, bob, carA, {lapWith(30100, 30700, 0), LapRow{std::nullopt, 0, 0, 0, Sectors{10000, 0, 0}}});
    stint(race, cid, carA, {lapWith(25000, 25000, 25000, 1), lapWith(25000, 25000, 25000, 0, 2)});
    stint(race, dan, carA, {}); // no laps at all
    stint(race, eve, carA, {LapRow{0, 0, 0, 0, Sectors{1000, 1000, 1000}}}); // a lap of time 0: as no lap
    stint(race, ann, carB, {lapWith(30250, 31000, 29100)});

    const auto answer = okValue(sectors(race), "sectors");
    const Ranking sector1 = ranking(answer["sector1"]);
    const Ranking sector2 = ranking(answer["sector2"]);
    const Ranking sector3 = ranking(answer["sector3"]);
    ASSERT_EQ(sector1.size(), 6u) << answer.dump();
    ASSERT_EQ(sector2.size(), 6u) << answer.dump();
    ASSERT_EQ(sector3.size(), 5u) << "Bob has no sector-3 time: " << answer.dump();
    EXPECT_EQ(Ranking(sector1.begin(), sector1.begin() + 3), (Ranking{{ann, 30000}, {bob, 30100}, {ann, 30250}}));
    EXPECT_EQ(Ranking(sector2.begin(), sector2.begin() + 3), (Ranking{{bob, 30700}, {ann, 30800}, {ann, 31000}}));
    EXPECT_EQ(Ranking(sector3.begin(), sector3.begin() + 2), (Ranking{{ann, 29000}, {ann, 29100}}));
    // The entrants without a time come last in every list, in id order.
    const Ranking withoutTime{{cid, 0}, {dan, 0}, {eve, 0}};
    EXPECT_EQ(Ranking(sector1.begin() + 3, sector1.end()), withoutTime);
    EXPECT_EQ(Ranking(sector3.begin() + 2, sector3.end()), withoutTime);
    expectColumns(answer["sector1"], {
                                         {"car_id", {carA, carA, carB, carA, carA, carA}},
                                         {"team_id", {-1, -1, -1, -1, -1, -1}},
                                         {"gap", {-1, 100, 250, -1, -1, -1}},
                                         {"interval", {-1, 100, 150, -1, -1, -1}},
                                     });
    expectColumns(answer["sector2"],
                  {{"gap", {-1, 100, 300, -1, -1, -1}}, {"interval", {-1, 100, 200, -1, -1, -1}}});
    expectColumns(answer["sector3"], {{"car_id", {carA, carB, carA, carA, carA}}, {"gap", {-1, 100, -1, -1, -1}}});
}

// Entries without a time, and entries of equal time, keep the order of their
// ids (driver, then car), whatever the order their stints were stored in.
TEST_F(SectorResultsTest, EntriesWithoutTimeAndTiesComeInIdOrder)
{
    const auto race = driverSession();
    const auto& [ann, bob, cid, dan, eve, carA, carB, carC] = cast();
    stint(race, eve, carB, {});
    stint(race, cid, carA, {lapWith(30000, 30000, 30000)});
    stint(race, ann, carC, {lapWith(1000, 1000, 1000, 1)}); // only a lap with a cut
    stint(race, eve, carA, {});
    stint(race, bob, carA, {lapWith(30000, 30000, 30000)});
    stint(race, ann, carA, {});

    const auto answer = okValue(sectors(race), "sectors");
    for (const char* list : {"sector1", "sector2", "sector3"}) {
        SCOPED_TRACE(list);
        EXPECT_EQ(ranking(answer[list]), (Ranking{{bob, 30000}, {cid, 30000}, {ann, 0}, {ann, 0}, {eve, 0}, {eve, 0}}));
        expectColumns(answer[list], {
                                        {"car_id", {carA, carA, carA, carC, carA, carB}},
                                        {"gap", {-1, 0, -1, -1, -1, -1}},
                                        {"interval", {-1, 0, -1, -1, -1, -1}},
                                    });
    }
}

// A sector stored as 0 (a lap in progress across a writer restart, a lost
// sector datagram) is not known: the best is the smallest known time of the
// clean laps, 0 only when none of them has one, and the sector-3 list keeps
// its rule on those bests.
TEST_F(SectorResultsTest, ASectorOfZeroIsNotKnownAndNeverTheBest)
{
    using Best = std::array<std::optional<std::int64_t>, 3>; // none: not in that sector's list
    struct Case {
        const char* what;
        std::vector<LapRow> laps;
        Best best;
    };
    const Case cases[] = {
        {"one lap of each sector unknown among timed laps",
         {lapWith(0, 31500, 29500), lapWith(30000, 31000, 29000), lapWith(30500, 0, 28800), lapWith(30100, 30800, 0)},
         {30000, 30800, 28800}},
        {"a sector unknown on the only lap", {lapWith(0, 31000, 29000)}, {0, 31000, 29000}},
        {"no third sector on any lap", {lapWith(30000, 31000, 0), lapWith(30200, 0, 0)}, {30000, 31000, std::nullopt}},
        {"no sector known at all", {lapWith(0, 0, 0)}, {0, 0, 0}},
        {"a faster lap with a cut counts nowhere", {lapWith(0, 31000, 29000), lapWith(20000, 20000, 20000, 1)},
         {0, 31000, 29000}},
    };
    const auto& c = cast();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const auto race = driverSession();
        stint(race, c.ann, c.carA, test.laps);
        const auto answer = okValue(sectors(race), "sectors");
        const char* lists[] = {"sector1", "sector2", "sector3"};
        for (std::size_t sector = 0; sector < 3; ++sector) {
            const Ranking expected = test.best[sector] ? Ranking{{c.ann, *test.best[sector]}} : Ranking{};
            EXPECT_EQ(ranking(answer[lists[sector]]), expected) << lists[sector] << " of " << answer.dump();
        }
    }
}

TEST_F(SectorResultsTest, AnswerTextHasTheSectorSpacing)
{
    const auto race = driverSession();
    const auto& c = cast();
    stint(race, c.ann, c.carA, {lapWith(30000, 31000, 29000)});
    stint(race, c.bob, c.carA, {lapWith(30100, 31200, 0)});
    const std::string a = "{  \"user_id\":" + id(c.ann) + ", \"car_id\":" + id(c.carA) + ", \"best_sector_time\":";
    const std::string b = "{  \"user_id\":" + id(c.bob) + ", \"car_id\":" + id(c.carA) + ", \"best_sector_time\":";
    EXPECT_EQ(routeRequest(sectors(race)).text(),
              "{\"status\":\"success\", \"sectors\":{  \"sector1\":[ " + a + "30000}," + b +
                  "30100, \"gap\":100, \"interval\":100}], \"sector2\":[ " + a + "31000}," + b +
                  "31200, \"gap\":200, \"interval\":200}], \"sector3\":[ " + a + "29000}]}}");
}

TEST_F(SectorResultsTest, TeamEventsRankTeamsPerCar)
{
    const auto& [ann, bob, cid, dan, eve, carA, carB, carC] = cast();
    const auto [event, race, red, blue] = teamSession();
    stint(race, ann, carA, {lapWith(30000, 31000, 29000)}, rows.member(red, ann).team_member_id);
    stint(race, bob, carA, {lapWith(29000, 32000, 30000)}, rows.member(red, bob).team_member_id);
    stint(race, bob, carC, {lapWith(31000, 31000, 31000, 1)}, rows.member(blue, bob).team_member_id);
    stint(race, eve, carA, {lapWith(1, 1, 1)}); // in no team

    const auto answer = okValue(sectors(race), "sectors");
    EXPECT_EQ(ranking(answer["sector1"], "team_id"), (Ranking{{red, 29000}, {blue, 0}}));
    EXPECT_EQ(ranking(answer["sector2"], "team_id"), (Ranking{{red, 31000}, {blue, 0}}));
    EXPECT_EQ(ranking(answer["sector3"], "team_id"), (Ranking{{red, 29000}, {blue, 0}}));
    expectColumns(answer["sector1"], {{"car_id", {carA, carC}}, {"user_id", {-1, -1}}});
}
