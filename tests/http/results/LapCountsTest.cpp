// How many laps each result route counts, when a stint's counters disagree
// with its lap rows as writers of several versions left them: every route
// counts the rows with a time, and the valid ones among them, whatever the
// counters say. One session holds a driver whose counter took the lap he was
// driving (Ann), one with two clean laps and right counters (Bob), one whose
// counter left out his lap of time 0 (Cid), one without counters (Dan) and
// one whose counters are above his rows (Eve).
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ResultTestSupport.hpp"

using namespace Velmora;
using Model::Session;
using TestSupport::LapRow;

namespace {

constexpr std::int32_t TRACK_LENGTH = 3000; // metres

enum Driver { ANN, BOB, CID, DAN, EVE, DRIVERS };

// Per driver, in Driver order.
using Counts = std::vector<std::int64_t>;

// The laps and valid laps of each driver as counted from the rows.
const Counts LAPS = {1, 2, 3, 2, 1};
const Counts VALID_LAPS = {1, 2, 2, 2, 0};

class LapCountsTest : public TestSupport::ResultTest,
                      public ::testing::WithParamInterface<std::tuple<bool, Session::SESSION_TYPE>> {
protected:
    struct Stored {
        std::int64_t session = 0;
        std::vector<std::int64_t> drivers;  // by Driver
        std::vector<std::int64_t> entrants; // by Driver: the driver, or in a team event his own team
    };

    Stored store()
    {
        const auto [byTeam, type] = GetParam();
        const auto& c = cast();
        const auto track = rows.track("Spa", TRACK_LENGTH).track_config_id;
        const auto event = rows.event("Cup", byTeam, track).event_id;
        Stored stored;
        stored.session = rows.session(event, type).session_id;
        stored.drivers = {c.ann, c.bob, c.cid, c.dan, c.eve};
        const std::vector<LapRow> laps[DRIVERS] = {
            {{101500}, {}},                       // the lap being driven, NULL
            {{90000}, {91000}},                   //
            {{92000}, {0}, {93000, 1}, {94000}},  // a lap of time 0, one with a cut
            {{95000}, {96000}},                   //
            {{97000, 0, 1}},                      // a crash
        };
        // The counters as earlier writers left them: "NULL" for none.
        const char* counters[DRIVERS][2] = {{"2", "2"}, {"2", "2"}, {"3", "2"}, {"NULL", "NULL"}, {"5", "4"}};
        for (int d = ANN; d < DRIVERS; ++d) {
            std::int64_t member = 0;
            stored.entrants.push_back(stored.drivers[d]);
            if (byTeam) {
                stored.entrants.back() = rows.team(event, c.carA, "Team " + std::to_string(d), d + 1).team_id;
                member = rows.member(stored.entrants.back(), stored.drivers[d]).team_member_id;
            }
            const auto stintId = stint(stored.session, stored.drivers[d], c.carA, laps[d], member).id;
            database.execute(std::string("UPDATE `session_stint` SET laps=") + counters[d][0] +
                             ", valid_laps=" + counters[d][1] + " WHERE session_stint_id=" + id(stintId));
        }
        return stored;
    }

    // The index of the entrant an answer's entry names, by its id.
    static int indexOf(const Stored& stored, const nlohmann::json& entry)
    {
        const std::int64_t entrant = entry.contains("team_id") ? entry["team_id"].get<std::int64_t>()
                                                                : entry["user_id"].get<std::int64_t>();
        for (int d = ANN; d < DRIVERS; ++d) {
            if (stored.entrants[d] == entrant) {
                return d;
            }
        }
        ADD_FAILURE() << "an entry of no stored entrant: " << entry.dump();
        return ANN;
    }

    // `laps` and `valid` of each entry of a standings list, by entrant; 0 for an entrant not listed.
    std::pair<Counts, Counts> standings(const Stored& stored, const std::string& route, const char* laps)
    {
        Counts lapCounts(DRIVERS, 0);
        Counts validCounts(DRIVERS, 0);
        for (const auto& entry : okValue(sessionRoute(stored.session, route), "standings")) {
            const int d = indexOf(stored, entry);
            lapCounts[d] = laps != nullptr ? entry.at(laps).get<std::int64_t>() : -1;
            validCounts[d] = entry.at("valid_laps").get<std::int64_t>();
        }
        return {lapCounts, validCounts};
    }

    // The sums over each entrant's stints, and the laps they list.
    std::pair<Counts, Counts> stintResults(const Stored& stored, Counts& listed)
    {
        const bool byTeam = std::get<0>(GetParam());
        Counts lapCounts(DRIVERS, 0);
        Counts validCounts(DRIVERS, 0);
        for (int d = ANN; d < DRIVERS; ++d) {
            const std::string route =
                byTeam ? "result/stints/team/" + id(stored.entrants[d])
                       : "result/stints/user/" + id(stored.drivers[d]) + "/car/" + id(cast().carA);
            const auto answer = okValue(sessionRoute(stored.session, route), "stints");
            for (const auto& stint : answer["stints"]) {
                lapCounts[d] += stint.at("total_laps").get<std::int64_t>();
                validCounts[d] += stint.at("valid_laps").get<std::int64_t>();
                listed[d] += static_cast<std::int64_t>(stint.at("laps").size());
            }
        }
        return {lapCounts, validCounts};
    }
};

// One route's counts by driver; -1 for a count the route does not give.
struct Reading {
    Counts laps;
    Counts valid;
};

} // namespace

TEST_P(LapCountsTest, EveryResultRouteCountsTheLapRowsWithATime)
{
    const Stored stored = store();
    const Counts none(DRIVERS, -1);
    struct RouteCase {
        const char* name;
        std::function<Reading()> read;
    };
    const RouteCase cases[] = {
        {"race standings",
         [&] {
             const auto [laps, valid] = standings(stored, "race/result/standings", "laps");
             return Reading{laps, valid};
         }},
        {"lap chart",
         [&] {
             Counts laps(DRIVERS, 0);
             for (const auto& entry : okValue(sessionRoute(stored.session, "race/result/laps"), "laps")) {
                 laps[indexOf(stored, entry)] = static_cast<std::int64_t>(entry.at("lap_times").size());
             }
             return Reading{laps, none};
         }},
        {"qualifying standings",
         [&] { return Reading{none, standings(stored, "qualifying/result/standings", nullptr).second}; }},
        {"practice standings",
         [&] { return Reading{none, standings(stored, "practice/result/standings", nullptr).second}; }},
        {"stint results: the counts",
         [&] {
             Counts listed(DRIVERS, 0);
             const auto [laps, valid] = stintResults(stored, listed);
             return Reading{laps, valid};
         }},
        {"stint results: the laps listed",
         [&] {
             Counts listed(DRIVERS, 0);
             stintResults(stored, listed);
             return Reading{listed, none};
         }},
        {"driver summary: laps and valid laps",
         [&] {
             Reading reading{Counts(DRIVERS, 0), Counts(DRIVERS, 0)};
             for (int d = ANN; d < DRIVERS; ++d) {
                 const auto driver = okValue("/api/ac/user/" + id(stored.drivers[d]) + "/summary", "driver");
                 reading.laps[d] = driver.at("total_laps").get<std::int64_t>();
                 reading.valid[d] = driver.at("total_valid_laps").get<std::int64_t>();
                 EXPECT_EQ(driver["events"][0]["total_laps"], reading.laps[d]);
                 EXPECT_EQ(driver["events"][0]["total_valid_laps"], reading.valid[d]);
             }
             return reading;
         }},
        {"driver summary: the distance of those laps, in laps of the track",
         [&] {
             Counts laps(DRIVERS, 0);
             for (int d = ANN; d < DRIVERS; ++d) {
                 const auto driver = okValue("/api/ac/user/" + id(stored.drivers[d]) + "/summary", "driver");
                 laps[d] = driver.at("total_distance_driven_km").get<std::int64_t>() * 1000 / TRACK_LENGTH;
                 EXPECT_EQ(driver["top_tracks"][0]["distance_driven"], driver["total_distance_driven_km"]);
             }
             return Reading{laps, none};
         }},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Reading reading = c.read();
        if (reading.laps != none) {
            EXPECT_EQ(reading.laps, LAPS);
        }
        if (reading.valid != none) {
            EXPECT_EQ(reading.valid, VALID_LAPS);
        }
    }
}

// Ranked by those laps: Ann's one lap, however quick, comes after every
// driver with more, in the race standings as in the lap chart.
TEST_P(LapCountsTest, TheRaceStandingsAndTheLapChartRankByTheLapsCounted)
{
    const Stored stored = store();
    const auto& e = stored.entrants;
    const std::vector<std::int64_t> order = {e[CID], e[BOB], e[DAN], e[EVE], e[ANN]};
    const std::string who = std::get<0>(GetParam()) ? "team_id" : "user_id";
    for (const auto& [route, key] : {std::pair{"race/result/standings", "standings"},
                                     std::pair{"race/result/laps", "laps"}}) {
        SCOPED_TRACE(route);
        EXPECT_EQ(TestSupport::valuesOf(okValue(sessionRoute(stored.session, route), key), who), order);
    }
    const auto standings = okValue(sessionRoute(stored.session, "race/result/standings"), "standings");
    expectColumns(standings, {{"laps", {3, 2, 2, 1, 1}}, {"gap", {-1, 3, 3, 5, 5}}});
}

namespace {

std::string eventAndSessionType(const ::testing::TestParamInfo<LapCountsTest::ParamType>& info)
{
    static const char* const TYPES[] = {"Practice", "Qualifying", "Race"};
    return std::string(std::get<0>(info.param) ? "TeamEvent" : "DriverEvent") +
           TYPES[static_cast<int>(std::get<1>(info.param))];
}

} // namespace

INSTANTIATE_TEST_SUITE_P(EveryEventAndSessionType, LapCountsTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(Session::PRACTICE, Session::QUALIFYING,
                                                                                  Session::RACE)),
                         eventAndSessionType);
