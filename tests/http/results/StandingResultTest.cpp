// The shared standings core without a database: the gap encodings, the
// orders of the entry kinds, gaps and intervals on a sorted list, and the
// spacing of the JSON texts.
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "results/GapEncoding.hpp"
#include "results/RaceLapResultEntry.hpp"
#include "results/RaceStandingResultEntry.hpp"
#include "results/ResultJson.hpp"
#include "results/SectorResultEntry.hpp"
#include "results/StandingResult.hpp"

using namespace Velmora::HTTP;

namespace {

// NONE stands for "no gap": timeBehind returns it when either time is 0, and gapMember leaves the
// member out for it, as the last test shows.
constexpr std::int64_t NONE = GapEncoding::NONE;

// Only driver, laps and total time vary, car_id is always 1, and the rest keeps its defaults,
// which is why valid_laps prints as 0 below.
RaceStandingResultEntry raceEntry(std::int64_t user, std::int64_t laps, std::int64_t totalTime)
{
    RaceStandingResultEntry entry;
    entry.user_id = user;
    entry.car_id = 1;
    entry.laps = laps;
    entry.total_time = totalTime;
    return entry;
}

std::vector<std::int64_t> users(const StandingResult<RaceStandingResultEntry>& result)
{
    std::vector<std::int64_t> ids;
    for (const auto& entry : result.entries) {
        ids.push_back(entry.user_id);
    }
    return ids;
}

} // namespace

// On the same lap the gap is twice the time difference, so it is even: 250 ms behind gives 500. A
// lap deficit is 2 × laps + 1, so it is odd whatever the time: one lap gives 3 and two laps give
// 5. The 64-bit case is 2 × 3'000'000'000 = 6'000'000'000.
TEST(GapEncodingTest, TimeOnTheSameLapIsEvenAndLapsBehindAreOdd)
{
    struct Case {
        std::int64_t laps, time, refLaps, refTime, expected;
    };
    const std::vector<Case> cases = {
        {20, 1000250, 20, 1000000, 500}, // 250 ms behind
        {20, 1000000, 20, 1000000, 0},   // dead heat
        {19, 1, 20, 999999, 3},          // one lap behind, whatever the time
        {18, 1, 20, 999999, 5},          // two laps
        // Totals of a 24-hour race and beyond 32 bits stay exact.
        {3000, 4'000'000'000, 3000, 1'000'000'000, 6'000'000'000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GapEncoding::lapsAndTimeBehind(c.laps, c.time, c.refLaps, c.refTime), c.expected)
            << c.laps << " laps " << c.time << " ms behind " << c.refLaps << " laps " << c.refTime << " ms";
    }
    // timeBehind is the plain difference, and a 0 on either side counts as no time, giving NONE.
    EXPECT_EQ(GapEncoding::timeBehind(91700, 91500), 200);
    EXPECT_EQ(GapEncoding::timeBehind(91500, 91500), 0);
    EXPECT_EQ(GapEncoding::timeBehind(0, 91500), NONE);
    EXPECT_EQ(GapEncoding::timeBehind(91500, 0), NONE);
}

TEST(StandingResultTest, RaceEntriesAreClassifiedByLapsThenTimeAndGappedInOneInteger)
{
    StandingResult<RaceStandingResultEntry> result;
    // 18 laps in the least time, 20 laps 250 ms apart, 19 laps: given out of order.
    result.entries = {raceEntry(3, 18, 900000), raceEntry(2, 20, 1000250), raceEntry(4, 19, 950000),
                      raceEntry(1, 20, 1000000)};
    // Gaps are taken over the sorted order, so sort must run before calculateGapAndInterval. Entry
    // 4 has 19 laps, one behind the leader's 20, giving gap 3, and one behind entry 2 just ahead,
    // giving interval 3. Entry 3 has 18 laps, which is 5 against the leader and 3 against entry 4.
    result.sort();
    result.calculateGapAndInterval();
    ASSERT_EQ(users(result), (std::vector<std::int64_t>{1, 2, 4, 3}));
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {{NONE, NONE}, {500, 500}, {3, 3}, {5, 3}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(result.entries[i].gap, expected[i].first) << i;
        EXPECT_EQ(result.entries[i].interval, expected[i].second) << i;
    }
}

TEST(StandingResultTest, OneEntryHasNoGapAndNoneHaveAnEmptyList)
{
    StandingResult<RaceStandingResultEntry> result;
    // An empty list is "[]" without the space that opens a spaced list with entries. A lone leader
    // has no gap or interval members because both stay NONE.
    EXPECT_EQ(result.toString(), "[]");
    result.entries = {raceEntry(7, 3, 270000)};
    result.sort();
    result.calculateGapAndInterval();
    EXPECT_EQ(result.toString(),
              "[ {  \"user_id\":7, \"car_id\":1, \"laps\":3, \"valid_laps\":0, \"total_time\":270000}]");
}

TEST(StandingResultTest, SectorTimesAscendWithTheEntriesWithoutTimeLast)
{
    StandingResult<SectorResultEntry> result;
    // Each brace gives team, driver, car and best sector time in that order. Entry 2 has gap 250
    // to 30000 and interval 150 to 30100. The 0 entry sorts last and gets no gap.
    result.entries = {{-1, 1, 1, 30000}, {-1, 2, 1, 30250}, {-1, 3, 1, 0}, {-1, 4, 1, 30100}};
    result.sort();
    result.calculateGapAndInterval();
    std::vector<std::int32_t> times;
    for (const auto& entry : result.entries) {
        times.push_back(entry.best_sector_time);
    }
    EXPECT_EQ(times, (std::vector<std::int32_t>{30000, 30100, 30250, 0}));
    EXPECT_EQ(result.toString(),
              "[ {  \"user_id\":1, \"car_id\":1, \"best_sector_time\":30000},"
              "{  \"user_id\":4, \"car_id\":1, \"best_sector_time\":30100, \"gap\":100, \"interval\":100},"
              "{  \"user_id\":2, \"car_id\":1, \"best_sector_time\":30250, \"gap\":250, \"interval\":150},"
              "{  \"user_id\":3, \"car_id\":1, \"best_sector_time\":0}]");
}

// addLap adds to both lap_times and total_time. Ranking goes by lap count before the sum.
TEST(StandingResultTest, LapChartEntriesCompareByLapCountThenByA64BitSum)
{
    RaceLapResultEntry shortOnes;
    RaceLapResultEntry longOnes;
    for (int i = 0; i < 3; ++i) {
        shortOnes.addLap(1);
        // Three laps near the 32-bit limit: their sum does not fit in 32 bits.
        longOnes.addLap(2'000'000'000);
    }
    EXPECT_EQ(longOnes.total_time, 6'000'000'000);
    EXPECT_TRUE(shortOnes < longOnes);
    EXPECT_FALSE(longOnes < shortOnes);
    // pop_back shortens lap_times only and leaves total_time at 6'000'000'000. shortOnes, with 3
    // laps against 2, therefore still comes first.
    longOnes.lap_times.pop_back();
    EXPECT_TRUE(shortOnes < longOnes) << "more laps come first";
}

// Who each entry of a sorted list is: team, driver and car.
template <typename Entry>
std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> sortedIds(std::vector<Entry> entries)
{
    // The list is only sorted here; gaps are not computed, since only the order is compared.
    StandingResult<Entry> result;
    result.entries = std::move(entries);
    result.sort();
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> ids;
    for (const auto& entry : result.entries) {
        ids.emplace_back(entry.team_id, entry.user_id, entry.car_id);
    }
    return ids;
}

RaceLapResultEntry chartEntry(std::int64_t team, std::int64_t user, std::int64_t car, std::vector<std::int32_t> laps)
{
    RaceLapResultEntry entry;
    entry.team_id = team;
    entry.user_id = user;
    entry.car_id = car;
    for (const std::int32_t time : laps) {
        entry.addLap(time);
    }
    return entry;
}

// Entries that rank equal come in id order (team, driver, car) whatever order
// they are given in: the order of the rows differs between servers over one
// database, and so would a page behind a load balancer.
TEST(StandingResultTest, EqualEntriesOfEveryKindComeInIdOrder)
{
    using Ids = std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>;
    // Every entry has the same 500000 total, so only laps and ids decide the order.
    const auto race = [](std::int64_t team, std::int64_t user, std::int64_t car, std::int64_t laps) {
        RaceStandingResultEntry entry = raceEntry(user, laps, 500000);
        entry.team_id = team;
        entry.car_id = car;
        return entry;
    };
    // The 6-lap entry leads. The 5-lap ties follow by driver and then car: (1,1), (1,2), (3,1).
    EXPECT_EQ(sortedIds<RaceStandingResultEntry>({race(-1, 3, 1, 5), race(-1, 1, 2, 5), race(-1, 2, 1, 6),
                                                  race(-1, 1, 1, 5)}),
              (Ids{{-1, 2, 1}, {-1, 1, 1}, {-1, 1, 2}, {-1, 3, 1}}));
    // Team entries, where the driver is -1, tie by team and then car.
    EXPECT_EQ(sortedIds<RaceStandingResultEntry>({race(9, -1, 1, 5), race(4, -1, 2, 5), race(4, -1, 1, 5)}),
              (Ids{{4, -1, 1}, {4, -1, 2}, {9, -1, 1}}));

    // All four total 181000. The two-lap entries come first by driver (5, 6, 7), then the one-lap
    // entry of driver 5.
    EXPECT_EQ(sortedIds<RaceLapResultEntry>({chartEntry(-1, 7, 1, {90000, 91000}), chartEntry(-1, 5, 2, {91000, 90000}),
                                             chartEntry(-1, 5, 1, {181000}), chartEntry(-1, 6, 1, {92000, 89000})}),
              (Ids{{-1, 5, 2}, {-1, 6, 1}, {-1, 7, 1}, {-1, 5, 1}}));
    EXPECT_EQ(sortedIds<RaceLapResultEntry>({chartEntry(3, -1, 1, {90000}), chartEntry(2, -1, 1, {90000})}),
              (Ids{{2, -1, 1}, {3, -1, 1}}));

    // The 30000 ties order by driver and then car, then 30100 follows. The 0 times come last by
    // driver: 2, then 4.
    EXPECT_EQ(sortedIds<SectorResultEntry>({{-1, 4, 1, 0}, {-1, 3, 2, 30000}, {-1, 2, 1, 0}, {-1, 3, 1, 30000},
                                            {-1, 1, 1, 30100}}),
              (Ids{{-1, 3, 1}, {-1, 3, 2}, {-1, 1, 1}, {-1, 2, 1}, {-1, 4, 1}}));
    // The timed team leads even though its id is between the others. The untimed ones follow in
    // team order, 6 and then 8.
    EXPECT_EQ(sortedIds<SectorResultEntry>({{8, -1, 1, 0}, {6, -1, 1, 0}, {7, -1, 1, 29000}}),
              (Ids{{7, -1, 1}, {6, -1, 1}, {8, -1, 1}}));
}

TEST(ResultJsonTest, ObjectsAndListsHaveTheirOwnSpacing)
{
    // A spaced object opens with "{  " and separates members with ", ". A compact one has no
    // spaces, prints 0.97f as 0.97 and escapes the quote.
    EXPECT_EQ(ResultObject(JsonSpacing::SPACED).member("a", 1).member("b", -2).close(), "{  \"a\":1, \"b\":-2}");
    EXPECT_EQ(ResultObject().member("a", 1).member("b", 0.97f).member("t", "x\"y").close(),
              "{\"a\":1,\"b\":0.97,\"t\":\"x\\\"y\"}");
    // gapMember drops a NONE value but writes a gap of 0.
    EXPECT_EQ(ResultObject().gapMember("gap", NONE).gapMember("interval", 0).close(), "{\"interval\":0}");
    // entrant writes only the id that is not -1: the first argument as team_id, the second as
    // user_id.
    EXPECT_EQ(ResultObject().entrant(-1, 5).entrant(6, -1).close(), "{\"user_id\":5,\"team_id\":6}");
    const std::vector<int> numbers{1, 2};
    const auto text = [](int n) { return std::to_string(n); };
    // A spaced list differs from a compact one only by the space after "[". Its items are still
    // joined by a bare ",".
    EXPECT_EQ(resultList(numbers, JsonSpacing::SPACED, text), "[ 1,2]");
    EXPECT_EQ(resultList(numbers, JsonSpacing::COMPACT, text), "[1,2]");
    EXPECT_EQ(resultList(std::vector<int>{}, JsonSpacing::SPACED, text), "[]");
}
