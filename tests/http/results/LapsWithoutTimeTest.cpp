// Laps stored without a time across the result routes. The race server
// reports some completed laps with time 0, and older writers kept such a lap
// as a stint's best lap: every route takes it as not driven. One race holds a
// driver with a lap of time 0 after a timed one (Ann), one whose only lap has
// time 0 and is his stint's best lap (Bob), one without any lap (Cid) and two
// with timed laps only (Dan, Eve).
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ResultTestSupport.hpp"
#include "model/TrackBestLap.hpp"

using namespace Velmora;
using TestSupport::Columns;
using TestSupport::LapRow;
using TestSupport::StoredStint;

namespace {

constexpr std::int32_t TRACK_LENGTH = 2000; // metres

class LapsWithoutTimeTest : public TestSupport::ResultTest {
protected:
    enum Driver { ANN, BOB, CID, DAN, EVE, DRIVERS };

    struct Race {
        std::int64_t track = 0, event = 0, session = 0;
        std::vector<std::int64_t> entrants; // by Driver: the driver, or in a team event a team of his own
        std::vector<StoredStint> stints;    // by Driver, in car A
    };

    Race storeRace(bool byTeam)
    {
        const auto& c = cast();
        Race race;
        race.track = rows.track("Monza", TRACK_LENGTH).track_config_id;
        race.event = rows.event("Cup", byTeam, race.track).event_id;
        race.session = rows.session(race.event, Model::Session::RACE).session_id;
        const std::int64_t drivers[DRIVERS] = {c.ann, c.bob, c.cid, c.dan, c.eve};
        const std::vector<LapRow> laps[DRIVERS] = {{{90000}, {0}}, {{0}}, {}, {{91000}, {91000}}, {{95000}}};
        for (int d = ANN; d < DRIVERS; ++d) {
            std::int64_t member = 0;
            race.entrants.push_back(drivers[d]);
            if (byTeam) {
                race.entrants.back() = rows.team(race.event, c.carA, "Team " + std::to_string(d), d + 1).team_id;
                member = rows.member(race.entrants.back(), drivers[d]).team_member_id;
            }
            race.stints.push_back(stint(race.session, drivers[d], c.carA, laps[d], member));
        }
        // Bob's lap of time 0 kept as his stint's best lap, as older writers did.
        database.execute("UPDATE `session_stint` SET best_lap_id=" + id(race.stints[BOB].lapIds[0]) +
                         " WHERE session_stint_id=" + id(race.stints[BOB].id));
        return race;
    }

    std::int64_t bestLapOf(const Race& race, Driver driver) const { return race.stints[driver].lapIds[0]; }
};

class LapsWithoutTimeSessionTest : public LapsWithoutTimeTest, public ::testing::WithParamInterface<bool> {};

// What each route of a session answers; the same in a team event.
struct RouteCase {
    const char* name;
    std::string route; // after /api/ac/session/<id>/
    std::string key;
    std::string list; // JSON pointer to the list in the answer's value
    Columns expected;
};

} // namespace

TEST_P(LapsWithoutTimeSessionTest, EveryResultOfTheSessionTakesThemAsNotDriven)
{
    const bool byTeam = GetParam();
    const Race race = storeRace(byTeam);
    const auto& e = race.entrants;
    const std::string who = byTeam ? "team_id" : "user_id";
    const std::string annsStints = byTeam ? "result/stints/team/" + id(e[ANN])
                                          : "result/stints/user/" + id(e[ANN]) + "/car/" + id(cast().carA);
    const std::string bobsStints = byTeam ? "result/stints/team/" + id(e[BOB])
                                          : "result/stints/user/" + id(e[BOB]) + "/car/" + id(cast().carA);
    const RouteCase cases[] = {
        {"race standings: no lap and no time for a lap of time 0; no entry without a timed lap",
         "race/result/standings",
         "standings",
         "",
         {{who, {e[DAN], e[ANN], e[EVE]}},
          {"laps", {2, 1, 1}},
          {"valid_laps", {2, 1, 1}},
          {"total_time", {182000, 90000, 95000}},
          {"gap", {-1, 3, 3}},
          {"interval", {-1, 3, 10000}}}},
        {"lap chart: the entrants of the standings", "race/result/laps", "laps", "", {{who, {e[DAN], e[ANN], e[EVE]}}}},
        {"sector 1: without a timed lap, listed without a time like an entrant without laps",
         "result/sectors",
         "sectors",
         "/sector1",
         {{who, {e[ANN], e[DAN], e[EVE], e[BOB], e[CID]}},
          {"best_sector_time", {30000, 30333, 31666, 0, 0}},
          {"gap", {-1, 333, 1666, -1, -1}},
          {"interval", {-1, 333, 1333, -1, -1}}}},
        {"sector 3: the same entrants",
         "result/sectors",
         "sectors",
         "/sector3",
         {{who, {e[ANN], e[DAN], e[EVE], e[BOB], e[CID]}}, {"best_sector_time", {30000, 30334, 31668, 0, 0}}}},
        {"qualifying and practice: a best lap of time 0 is no best lap",
         "qualifying/result/standings",
         "standings",
         "",
         {{who, {e[ANN], e[DAN], e[EVE], e[BOB], e[CID]}},
          {"lap_id", {bestLapOf(race, ANN), bestLapOf(race, DAN), bestLapOf(race, EVE), 0, 0}},
          {"best_lap_time", {90000, 91000, 95000, 0, 0}},
          {"sector_1", {30000, 30333, 31666, 0, 0}},
          {"gap", {-1, 1000, 5000, -1, -1}},
          {"interval", {-1, 1000, 4000, -1, -1}}}},
        {"stints: a lap of time 0 is neither listed nor counted",
         annsStints,
         "stints",
         "/stints",
         {{"total_laps", {1}}, {"valid_laps", {1}}, {"avg_lap_time", {90000}}, {"avg_lap_gap", {0}}}},
        {"stints: a stint of laps without a time is left out, as one without laps", bobsStints, "stints", "/stints",
         {{"total_laps", {}}}},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const nlohmann::json value = okValue(sessionRoute(race.session, c.route), c.key);
        expectColumns(value[nlohmann::json::json_pointer(c.list)], c.expected);
    }
    const auto chart = okValue(sessionRoute(race.session, "race/result/laps"), "laps");
    std::vector<std::vector<std::int32_t>> lapTimes;
    for (const auto& entry : chart) {
        lapTimes.push_back(entry.at("lap_times").get<std::vector<std::int32_t>>());
    }
    EXPECT_EQ(lapTimes, (std::vector<std::vector<std::int32_t>>{{91000, 91000}, {90000}, {95000}}));
}

// A stint whose stored best lap has no time, as older writers kept it, while
// it holds timed laps: every route takes its fastest valid lap instead (the
// first of equal ones), as the sectors and the lap chart take its laps. The
// track's summary is as the step to schema 1.4 rebuilds it from the one kept
// by the step to 1.3 as first shipped, which took the lap of time 0.
TEST_P(LapsWithoutTimeSessionTest, AStoredBestLapWithoutATimeGivesWayToTheStintsFastestValidLap)
{
    const bool byTeam = GetParam();
    const auto& c = cast();
    const auto track = rows.track("Imola", TRACK_LENGTH).track_config_id;
    const auto event = rows.event("Spring cup", byTeam, track).event_id;
    const auto session = rows.session(event, Model::Session::QUALIFYING).session_id;
    // The entrant of a driver (he, or a team of his own) and his team membership.
    const auto enter = [&](std::int64_t driver, int teamNo) -> std::pair<std::int64_t, std::int64_t> {
        if (!byTeam) {
            return {driver, 0};
        }
        const auto team = rows.team(event, c.carA, "Team " + std::to_string(teamNo), teamNo).team_id;
        return {team, rows.member(team, driver).team_member_id};
    };
    const auto [annEntrant, annMember] = enter(c.ann, 1);
    const auto [bobEntrant, bobMember] = enter(c.bob, 2);
    const auto ann = stint(session, c.ann, c.carA, {{0}, {100000}, {98000, 1}, {99000}, {99000}}, annMember);
    const auto bob = stint(session, c.bob, c.carA, {{99500}}, bobMember).lapIds[0];
    database.execute("UPDATE `session_stint` SET best_lap_id=" + id(ann.lapIds[0]) +
                     " WHERE session_stint_id=" + id(ann.id));
    database.execute("UPDATE `track_best_lap` SET stint_lap_id=" + id(ann.lapIds[0]) +
                     ", time=0, sector_1=0, sector_2=0, sector_3=0 WHERE user_id=" + id(c.ann));
    Model::rebuildTrackBestLaps(connection);
    const auto annsBest = ann.lapIds[3];
    const std::string who = byTeam ? "team_id" : "user_id";
    const std::string annsStints = byTeam ? "result/stints/team/" + id(annEntrant)
                                          : "result/stints/user/" + id(c.ann) + "/car/" + id(c.carA);
    const std::string bestLaps = "/cars/" + id(c.carA) + "/page/1/entries/50";
    struct Case {
        const char* name;
        std::string target;
        std::string key;
        std::string list; // JSON pointer to the list in the answer's value
        Columns expected;
    };
    const Case cases[] = {
        {"qualifying", sessionRoute(session, "qualifying/result/standings"), "standings", "",
         {{who, {annEntrant, bobEntrant}},
          {"lap_id", {annsBest, bob}},
          {"best_lap_time", {99000, 99500}},
          {"sector_1", {33000, 33166}},
          {"gap", {-1, 500}}}},
        {"practice", sessionRoute(session, "practice/result/standings"), "standings", "",
         {{"lap_id", {annsBest, bob}}, {"best_lap_time", {99000, 99500}}}},
        {"stints", sessionRoute(session, annsStints), "stints", "/stints",
         {{"best_lap_time", {99000}}, {"avg_lap_time", {99000}}, {"avg_lap_gap", {0}}}},
        {"stints: the best laps marked", sessionRoute(session, annsStints), "stints", "/stints/0/laps",
         {{"lap_time", {100000, 98000, 99000, 99000}}, {"best_lap", {-1, -1, 1, 1}}}},
        {"the event's best laps", "/api/ac/bestlap/event/" + id(event) + bestLaps, "bestlaps", "/laps",
         {{"lap_id", {annsBest, bob}}, {"time", {99000, 99500}}, {"gap", {-1, 500}}}},
        {"the track's best laps", "/api/ac/bestlap/track/" + id(track) + bestLaps, "bestlaps", "/laps",
         {{"lap_id", {annsBest, bob}}, {"time", {99000, 99500}}, {"gap", {-1, 500}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const nlohmann::json value = okValue(c.target, c.key);
        expectColumns(value[nlohmann::json::json_pointer(c.list)], c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(DriverAndTeamEvents, LapsWithoutTimeSessionTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "TeamEvent" : "DriverEvent";
                         });

// The best-lap rankings of the event and of its track: a best lap of time 0
// ranks nowhere, so it neither leads nor takes the others' gaps; the driver
// is ranked by another stint's best lap once he has one.
TEST_F(LapsWithoutTimeTest, BestLapRankingsLeaveOutABestLapOfTimeZero)
{
    const Race race = storeRace(false);
    const auto carA = cast().carA;
    // The track's summary as the step to schema 1.3 filled it from Bob's best lap.
    database.execute("INSERT INTO `track_best_lap` (track_config_id, car_id, user_id, stint_lap_id, time, sector_1, "
                     "sector_2, sector_3, grip, tyre, max_speed, finished_at) VALUES (" +
                     id(race.track) + "," + id(carA) + "," + id(race.entrants[BOB]) + "," + id(bestLapOf(race, BOB)) +
                     ", 0, 0, 0, 0, 0.97, 'M', 250, '2024-05-01 12:00:00')");
    struct Page {
        const char* name;
        std::string page;
        std::string perPage;
        std::vector<std::int64_t> laps;
        std::vector<std::int64_t> gaps; // -1: none
        std::vector<double> gapPer;     // -1: none
        std::int64_t number;
        std::int64_t hasEarlier; // first and prev
    };
    const auto check = [&](const Page& p) {
        for (const std::string& scope : {"event/" + id(race.event), "track/" + id(race.track)}) {
            SCOPED_TRACE(scope + ": " + p.name);
            const auto answer = okValue("/api/ac/bestlap/" + scope + "/cars/" + id(carA) + "/page/" + p.page +
                                            "/entries/" + p.perPage,
                                        "bestlaps");
            EXPECT_EQ(TestSupport::valuesOf(answer["laps"], "lap_id"), p.laps);
            EXPECT_EQ(TestSupport::valuesOf(answer["laps"], "gap"), p.gaps);
            std::vector<double> gapPer;
            for (const auto& lap : answer["laps"]) {
                gapPer.push_back(lap.contains("gap_per") ? lap["gap_per"].get<double>() : -1.0);
            }
            EXPECT_THAT(gapPer, ::testing::Pointwise(::testing::DoubleNear(1e-6), p.gapPer));
            EXPECT_EQ(answer["page"], p.number);
            EXPECT_EQ(answer["first"], p.hasEarlier);
            EXPECT_EQ(answer["prev"], p.hasEarlier);
            EXPECT_EQ(answer["next"], 0);
        }
    };

    const std::int64_t ann = bestLapOf(race, ANN);
    const std::int64_t dan = bestLapOf(race, DAN);
    const std::int64_t eve = bestLapOf(race, EVE);
    const Page withoutBob[] = {
        {"all", "1", "50", {ann, dan, eve}, {-1, 1000, 5000}, {-1, 1000.0 / 90000, 5000.0 / 90000}, 1, 0},
        {"the last page of two", "0", "2", {eve}, {5000}, {5000.0 / 90000}, 2, 1},
    };
    for (const Page& p : withoutBob) {
        check(p);
    }

    // Bob drives a clean lap in a later practice: from then on his best lap.
    const auto practice = rows.session(race.event, Model::Session::PRACTICE).session_id;
    const auto bob = stint(practice, race.entrants[BOB], carA, {{93000}}).lapIds[0];
    check({"with Bob's timed lap", "1", "50", {ann, dan, bob, eve}, {-1, 1000, 3000, 5000},
           {-1, 1000.0 / 90000, 3000.0 / 90000, 5000.0 / 90000}, 1, 0});
}

// The driver page counts the laps with a time, and the distance of those.
TEST_F(LapsWithoutTimeTest, TheDriverPageCountsOnlyLapsWithATime)
{
    const Race race = storeRace(false);
    struct Case {
        Driver driver;
        std::int64_t laps;
        std::int64_t km;
    };
    const Case cases[] = {{ANN, 1, 2}, {BOB, 0, 0}, {CID, 0, 0}, {DAN, 2, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        const auto driver = okValue("/api/ac/user/" + id(race.entrants[c.driver]) + "/summary", "driver");
        ASSERT_EQ(driver["events"].size(), 1u) << driver.dump();
        EXPECT_EQ(driver["total_laps"], c.laps);
        EXPECT_EQ(driver["events"][0]["total_laps"], c.laps);
        EXPECT_EQ(driver["total_distance_driven_km"], c.km);
        EXPECT_EQ(driver["events"][0]["distance_driven_km"], c.km);
        EXPECT_EQ(driver["top_tracks"][0]["distance_driven"], c.km);
        EXPECT_EQ(driver["top_cars"][0]["distance_driven"], c.km);
    }
}
