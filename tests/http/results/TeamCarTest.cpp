// The car of a team on the routes that give one entry for the whole team in a
// session (qualifying, practice, the team's stints): every one names the same,
// the car of the team's fastest stint, or of its last stint without a best lap.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ResultTestSupport.hpp"

using namespace Velmora;
using TestSupport::LapRow;

namespace {

class TeamCarTest : public TestSupport::ResultTest {
protected:
    // The car each route names for `team`.
    std::vector<std::int64_t> carsOf(std::int64_t session, std::int64_t team)
    {
        std::vector<std::int64_t> cars;
        for (const char* route : {"qualifying/result/standings", "practice/result/standings"}) {
            std::int64_t car = -1;
            for (const auto& entry : okValue(sessionRoute(session, route), "standings")) {
                if (entry.at("team_id") == team) {
                    car = entry.at("car_id").get<std::int64_t>();
                }
            }
            cars.push_back(car);
        }
        const auto stints = okValue(sessionRoute(session, "result/stints/team/" + id(team)), "stints");
        cars.push_back(stints.at("car_id").get<std::int64_t>());
        return cars;
    }
};

} // namespace

TEST_F(TeamCarTest, EveryRouteNamesTheCarOfTheTeamsFastestStintElseOfItsLastStint)
{
    const auto& [ann, bob, cid, dan, eve, carA, carB, carC] = cast();
    struct Driven {
        std::int64_t driver, car;
        std::vector<LapRow> laps;
    };
    struct Case {
        const char* name;
        std::vector<Driven> stints; // in the order driven, each in team Red
        std::int64_t car;
    };
    const Case cases[] = {
        {"the fastest stint, before a slower one in another car",
         {{bob, carA, {{90500}}}, {ann, carC, {{91000}, {91200}}}}, carA},
        {"the fastest stint, after a slower one in another car",
         {{ann, carC, {{91000}}}, {bob, carB, {{90500}}}}, carB},
        {"of equal best laps, the one finished first", {{bob, carB, {{91000}}}, {ann, carC, {{91000}}}}, carB},
        {"without a best lap: the last stint, whoever drove it",
         {{ann, carB, {{91000, 1}}}, {ann, carA, {}}, {bob, carC, {}}}, carC},
        {"a stint without laps after the fastest", {{bob, carC, {{92000}}}, {ann, carA, {}}}, carC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [event, session, red, blue] = teamSession(Model::Session::QUALIFYING);
        for (const Driven& driven : c.stints) {
            stint(session, driven.driver, driven.car, driven.laps, rows.member(red, driven.driver).team_member_id);
        }
        // Another team, faster, in another car: no part of Red's.
        stint(session, cid, carB, {{80000}}, rows.member(blue, cid).team_member_id);
        EXPECT_EQ(carsOf(session, red), std::vector<std::int64_t>(3, c.car));
    }
}
