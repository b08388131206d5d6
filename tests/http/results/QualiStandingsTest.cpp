// Qualifying and practice standings over stored sessions: best laps of
// several stints, a car change, ties on the best lap, entrants without a best
// lap, a best lap stored with time 0, and team events.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ResultTestSupport.hpp"

using namespace Velmora;
using Model::Session;
using TestSupport::routeRequest;

namespace {

using Sectors = std::array<std::int32_t, 3>;

class QualiStandingsTest : public TestSupport::ResultTest {
protected:
    std::string qualifying(std::int64_t sessionId) { return sessionRoute(sessionId, "qualifying/result/standings"); }
};

} // namespace

TEST_F(QualiStandingsTest, EntrantsAreRankedByTheirFastestBestLapWithTiesByTheEarlierFinish)
{
    const auto quali = driverSession(Session::QUALIFYING);
    const auto& [ann, bob, cid, dan, eve, carA, carB, carC] = cast();
    stint(quali, ann, carA, {{92100}, {93000}});
    const auto annBest = stint(quali, ann, carA, {{91700, 0, 0, 0, Sectors{30100, 30200, 31400}}, {}});
    stint(quali, ann, carA, {{95000, 1}}); // no best lap
    const auto bobBest = stint(quali, bob, carA, {{91700}}); // the same time, finished later
    const auto annInB = stint(quali, ann, carB, {{93500}});
    stint(quali, cid, carA, {{90000, 1}, {89000, 0, 1}}); // only laps with a cut or a crash
    // A best lap of time 0, as old writers could store it: no best lap at all.
    const auto zero = stint(quali, dan, carA, {{0}});
    database.execute("UPDATE `session_stint` SET best_lap_id=" + id(zero.lapIds[0]) +
                     " WHERE session_stint_id=" + id(zero.id));

    const auto list = okValue(qualifying(quali), "standings");
    ASSERT_EQ(list.size(), 5u) << list.dump();
    expectColumns(list, {
                            {"user_id", {ann, bob, ann, cid, dan}},
                            {"car_id", {carA, carA, carB, carA, carA}},
                            {"lap_id", {annBest.lapIds[0], bobBest.lapIds[0], annInB.lapIds[0], 0, 0}},
                            {"best_lap_time", {91700, 91700, 93500, 0, 0}},
                            {"sector_1", {30100, 30566, 31166, 0, 0}},
                            {"sector_3", {31400, 30568, 31168, 0, 0}},
                            // The valid laps of all three of Ann's stints in car A.
                            {"valid_laps", {3, 1, 1, 0, 0}},
                            // An interval of 0 is written.
                            {"gap", {-1, 0, 1800, -1, -1}},
                            {"interval", {-1, 0, 1800, -1, -1}},
                        });
    EXPECT_EQ(routeRequest(sessionRoute(quali, "practice/result/standings")).text(),
              routeRequest(qualifying(quali)).text());
}

// Entrants without a best lap, and best laps of equal time finished at the
// same moment, come in id order (driver, then car) whatever order their
// stints were stored in: two servers over one database answer alike.
TEST_F(QualiStandingsTest, EntrantsWithoutALapAndExactTiesComeInIdOrderWhateverTheOrderStored)
{
    const auto& [ann, bob, cid, dan, eve, carA, carB, carC] = cast();
    struct Stored {
        std::int64_t user, car;
        std::vector<TestSupport::LapRow> laps;
    };
    std::vector<Stored> stints = {
        {ann, carA, {{91000}}}, {bob, carA, {{91000}}}, // finished at the same moment, below
        {ann, carC, {}},        {cid, carA, {{95000, 1}}}, {dan, carA, {}}, {eve, carB, {}}, {eve, carA, {}},
    };
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "stored in the reverse order" : "stored in id order");
        if (reversed) {
            std::reverse(stints.begin(), stints.end());
        }
        const auto practice = driverSession(Session::PRACTICE);
        for (const Stored& stored : stints) {
            stint(practice, stored.user, stored.car, stored.laps);
        }
        database.execute("UPDATE `stint_lap` SET finished_at='2024-05-01 13:00:00' WHERE time=91000");

        const auto list = okValue(sessionRoute(practice, "practice/result/standings"), "standings");
        expectColumns(list, {
                                {"user_id", {ann, bob, ann, cid, dan, eve, eve}},
                                {"car_id", {carA, carA, carC, carA, carA, carA, carB}},
                                {"best_lap_time", {91000, 91000, 0, 0, 0, 0, 0}},
                                {"interval", {-1, 0, -1, -1, -1, -1, -1}},
                            });
    }
}

// The same for teams: by team id, and a team without a best lap shows the
// car of its last stint (TeamCarTest).
TEST_F(QualiStandingsTest, TeamsWithoutALapComeInIdOrderWhateverTheOrderStored)
{
    const auto& [ann, bob, cid, dan, eve, carA, carB, carC] = cast();
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "stored in the reverse order" : "stored in id order");
        const auto [event, quali, red, blue] = teamSession(Session::QUALIFYING);
        const auto green = rows.team(event, carC, "Green", 3).team_id;
        struct Stored {
            std::int64_t team, user, car;
        };
        std::vector<Stored> stints = {{red, ann, carB}, {red, bob, carA}, {blue, cid, carB}, {green, dan, carC}};
        if (reversed) {
            std::reverse(stints.begin(), stints.end());
        }
        for (const Stored& stored : stints) {
            stint(quali, stored.user, stored.car, {}, rows.member(stored.team, stored.user).team_member_id);
        }
        // Red's last stint is Bob's in car A, or stored in the reverse order Ann's in car B.
        expectColumns(okValue(qualifying(quali), "standings"), {
                                                                  {"team_id", {red, blue, green}},
                                                                  {"car_id", {reversed ? carB : carA, carB, carC}},
                                                              });
    }
}

TEST_F(QualiStandingsTest, AnswerTextHasTheStandingsSpacing)
{
    const auto practice = driverSession(Session::PRACTICE);
    const auto& c = cast();
    const auto lap = stint(practice, c.ann, c.carA, {{90000, 0, 0, 0, Sectors{29000, 30000, 31000}}});
    EXPECT_EQ(routeRequest(sessionRoute(practice, "practice/result/standings")).text(),
              "{\"status\":\"success\", \"standings\":[ {  \"user_id\":" + id(c.ann) + ", \"car_id\":" + id(c.carA) +
                  ", \"lap_id\":" + id(lap.lapIds[0]) + ", \"best_lap_time\":90000, \"sector_1\":29000,"
                  " \"sector_2\":30000, \"sector_3\":31000, \"valid_laps\":1}]}");
}

TEST_F(QualiStandingsTest, ATeamHasOneEntryWithItsFastestDriverAndCar)
{
    const auto& [ann, bob, cid, dan, eve, carA, carB, carC] = cast();
    const auto [event, quali, red, blue] = teamSession(Session::QUALIFYING);
    const auto green = rows.team(event, carA, "Green", 3).team_id;
    stint(quali, ann, carA, {{90500}}, rows.member(red, ann).team_member_id);
    stint(quali, bob, carC, {{91000}, {91200}}, rows.member(red, bob).team_member_id);
    stint(quali, cid, carB, {{90800}}, rows.member(blue, cid).team_member_id);
    // Ann drives for a second team in the same car: that team keeps its own entry.
    stint(quali, ann, carA, {{92000}}, rows.member(green, ann).team_member_id);
    stint(quali, eve, carB, {{80000}}); // in no team

    const auto list = okValue(qualifying(quali), "standings");
    ASSERT_EQ(list.size(), 3u) << list.dump();
    expectColumns(list, {
                            {"team_id", {red, blue, green}},
                            {"user_id", {-1, -1, -1}},
                            {"car_id", {carA, carB, carA}},
                            {"best_lap_time", {90500, 90800, 92000}},
                            {"valid_laps", {3, 1, 1}},
                            {"gap", {-1, 300, 1500}},
                            {"interval", {-1, 300, 1200}},
                        });
}
