// The web server's list queries of cars, drivers, teams, layouts, stints and laps.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model/Car.hpp"
#include "model/SessionStint.hpp"
#include "model/StintLap.hpp"
#include "model/Team.hpp"
#include "model/TrackConfig.hpp"
#include "model/User.hpp"
#include "support/RecordFixtures.hpp"
#include "util/JsonList.hpp"
#include "RecordTestSupport.hpp"

using namespace Velmora;
using Model::Car;
using Model::Session;
using Model::Team;
using Model::User;
using TestSupport::RecordFixtures;

namespace {

// Each test gets the base class's fresh database and connection. The base class is built before
// this class's members, so `connection` already exists when `rows` is bound to it.
class RecordListQueriesTest : public TestSupport::RecordTest {
protected:
    // Inserts cars, users, events, sessions, stints, laps, teams and tracks through this test's
    // connection and returns them as records with their new keys.
    RecordFixtures rows{connection};
};

// Reads one key member, named by a pointer to member, from each record and keeps the records'
// order. Comparing the result checks both which rows came back and, for ordered queries, their
// order; for example `ids(cars, &Car::car_id)`.
template <typename Record>
std::vector<std::int64_t> ids(const std::vector<Record>& records, std::int64_t Record::*key)
{
    std::vector<std::int64_t> out;
    for (const auto& record : records) {
        out.push_back(record.*key);
    }
    return out;
}

// Takes its argument by value and returns it sorted. Tests use it to compare results whose order
// the query does not fix.
std::vector<std::int64_t> sorted(std::vector<std::int64_t> values)
{
    std::sort(values.begin(), values.end());
    return values;
}

} // namespace

// An empty id list gives an empty result even when the table holds rows. Users and cars exist here
// so that an empty result cannot come from an empty table.
TEST_F(RecordListQueriesTest, EmptyIdListsSelectNothing)
{
    rows.car("A");
    rows.user("Ann");
    EXPECT_TRUE(Car::getAllFrom(connection, {}).empty());
    EXPECT_TRUE(User::getAllFrom(connection, {}).empty());
    EXPECT_TRUE(Team::getAllFrom(connection, {}).empty());
}

// Duplicate ids come back once, and an id with no row (999) is dropped. The expected car list puts
// Alpha before Zed although Zed was inserted first and asked for first. The users are compared
// only after sorting, so their order is not checked.
TEST_F(RecordListQueriesTest, IdListsGiveEachRowOnceAndOnlyCarsAreSorted)
{
    const auto zed = rows.car("Zed");
    const auto alpha = rows.car("Alpha");
    const auto ann = rows.user("Ann");
    const auto bob = rows.user(TestSupport::TRICKY_NAME);
    rows.user("Unasked");

    EXPECT_EQ(ids(Car::getAllFrom(connection, {zed.car_id, zed.car_id, alpha.car_id, 999}), &Car::car_id),
              (std::vector<std::int64_t>{alpha.car_id, zed.car_id}));
    const auto users = User::getAllFrom(connection, {bob.user_id, bob.user_id, ann.user_id});
    EXPECT_EQ(sorted(ids(users, &User::user_id)), sorted({ann.user_id, bob.user_id}));
    // Each user read back must match its fixture in every field shown by `toString`, including the
    // name `TRICKY_NAME`.
    for (const auto& user : users) {
        EXPECT_EQ(user.toString(), (user.user_id == bob.user_id ? bob : ann).toString());
    }
}

// `getAll` leaves out the row with `user_id` 0, yet `getAllFrom` returns that row when asked for
// id 0. The remaining users come back ordered by name: Adam before Zoe, though Zoe was inserted
// first.
TEST_F(RecordListQueriesTest, UserZeroIsLeftOutOfTheFullListOnly)
{
    rows.user("Zoe");
    rows.user("Adam");
    // The mode is set in the same `execute` call as the insert, so both run in one session.
    // Without `NO_AUTO_VALUE_ON_ZERO`, MySQL would give the row the next auto-increment id instead
    // of 0.
    database.execute("SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_AUTO_VALUE_ON_ZERO');"
                     "INSERT INTO `user` (user_id, name, steam64_id, country) VALUES (0, 'Nobody', 0, '')");
    const auto all = User::getAll(connection);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].name, "Adam");
    EXPECT_EQ(all[1].name, "Zoe");
    const auto zero = User::getAllFrom(connection, {0});
    ASSERT_EQ(zero.size(), 1u);
    EXPECT_EQ(zero[0].name, "Nobody");
}

// The car whose `display_name` is NULL comes first and reads back as an empty string. The named
// cars follow in the order the assertions give.
TEST_F(RecordListQueriesTest, CarsByDisplayNameWithNullFirst)
{
    rows.car("Bravo");
    const auto unnamed = rows.car("placeholder", "unnamed_car");
    database.execute("UPDATE `car` SET display_name=NULL WHERE car_id=" + std::to_string(unnamed.car_id));
    rows.car(TestSupport::TRICKY_NAME);
    const auto cars = Car::getAll(connection);
    ASSERT_EQ(cars.size(), 3u);
    EXPECT_EQ(cars[0].car_id, unnamed.car_id);
    EXPECT_EQ(cars[0].display_name, "");
    EXPECT_EQ(cars[1].display_name, "Bravo");
    EXPECT_EQ(cars[2].display_name, TestSupport::TRICKY_NAME);
}

// Stints link cars to sessions. A car driven in several sessions of one event, or in several
// stints of one session, must still be listed once.
TEST_F(RecordListQueriesTest, CarsOfAnEventAndOfASessionComeOnceEach)
{
    const auto event = rows.event("cup");
    const auto practice = rows.session(event.event_id, Session::PRACTICE, true);
    const auto race = rows.session(event.event_id, Session::RACE, true);
    const auto ann = rows.user("Ann");
    const auto gt3 = rows.car("GT3 car");
    const auto gt4 = rows.car("A GT4 car");
    const auto elsewhere = rows.car("Other event's car");
    rows.stint(practice.session_id, ann.user_id, gt3.car_id);
    rows.stint(race.session_id, ann.user_id, gt3.car_id);
    rows.stint(race.session_id, ann.user_id, gt4.car_id);
    const auto otherSession = rows.session(rows.event("other").event_id);
    rows.stint(otherSession.session_id, ann.user_id, elsewhere.car_id);
    // A stint without a car, and one whose car has no row, add nothing.
    const auto noCar = rows.stint(race.session_id, ann.user_id, 0);
    database.execute("UPDATE `session_stint` SET car_id=NULL WHERE session_stint_id=" +
                     std::to_string(noCar.session_stint_id));
    rows.stint(race.session_id, ann.user_id, 4711);

    // gt3 has stints in both practice and race but appears once. "A GT4 car" is listed before "GT3
    // car", the same display-name order as `getAll`. The other event's car, the NULL car and the
    // missing car 4711 are all absent.
    EXPECT_EQ(ids(Car::fromEventId(connection, event.event_id), &Car::car_id),
              (std::vector<std::int64_t>{gt4.car_id, gt3.car_id}));
    EXPECT_EQ(ids(Car::fromSessionId(connection, practice.session_id), &Car::car_id),
              std::vector<std::int64_t>{gt3.car_id});
    // Race has stints for gt3, gt4, NULL and 4711. Only the two cars that have rows count.
    EXPECT_EQ(Car::fromSessionId(connection, race.session_id).size(), 2u);
    // An event without stints and a session id without a row both give an empty list, not an
    // error.
    EXPECT_TRUE(Car::fromEventId(connection, rows.event("no stints").event_id).empty());
    EXPECT_TRUE(Car::fromSessionId(connection, 999).empty());
}

// The `active` flag is true only for the stored value 1; a stored 2 reads as false. A NULL
// `team_no` reads as 0, and a NULL `livery_name` reads as empty text.
TEST_F(RecordListQueriesTest, TeamsByIdReadTheActiveFlagStrictly)
{
    const auto event = rows.event("teams", true);
    const auto car = rows.car("Car");
    const auto first = rows.team(event.event_id, car.car_id, TestSupport::TRICKY_NAME, 7);
    const auto second = rows.team(event.event_id, car.car_id, "Two", 8);
    database.execute("UPDATE `team` SET active=2, team_no=NULL, livery_name=NULL WHERE team_id=" +
                     std::to_string(second.team_id));

    // The request order is second, first, then 555 with no row. Only the two real teams return,
    // and the loop matches them by id rather than by position.
    const auto teams = Team::getAllFrom(connection, {second.team_id, first.team_id, 555});
    ASSERT_EQ(teams.size(), 2u);
    for (const auto& team : teams) {
        if (team.team_id == first.team_id) {
            EXPECT_EQ(team.toString(), first.toString());
        } else {
            EXPECT_FALSE(team.active);
            EXPECT_EQ(team.team_no, 0);
            EXPECT_EQ(team.livery_name, "");
        }
    }
}

// Track 77 holds only its key, so its other columns are NULL. It must read back exactly like a
// default `TrackConfig(77)` and be listed first, ahead of Imola and then Monza.
TEST_F(RecordListQueriesTest, TracksByDisplayNameWithNullsRead)
{
    const auto monza = rows.track("Monza");
    rows.track("Imola", 4900);
    database.execute("INSERT INTO `track_config` (track_config_id) VALUES (77)");
    const auto tracks = Model::TrackConfig::getAll(connection);
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[0].toString(), Model::TrackConfig(77).toString());
    EXPECT_EQ(tracks[1].display_name, "Imola");
    EXPECT_EQ(tracks[2].toString(), monza.toString());
}

// `fromSessionId` returns only the stints of the given session, including one with no laps. The
// stint in the second session of the same event is excluded.
TEST_F(RecordListQueriesTest, StintsOfASessionAndLapsOfAStint)
{
    const auto race = rows.session(rows.event("cup").event_id);
    const auto ann = rows.user("Ann");
    const auto car = rows.car("Car");
    auto first = rows.stint(race.session_id, ann.user_id, car.car_id, 2);
    const auto empty = rows.stint(race.session_id, ann.user_id, car.car_id, 0);
    rows.stint(rows.session(race.event_id).session_id, ann.user_id, car.car_id, 1);

    const auto stints = Model::SessionStint::fromSessionId(connection, race.session_id);
    EXPECT_EQ(sorted(ids(stints, &Model::SessionStint::session_stint_id)),
              sorted({first.session_stint_id, empty.session_stint_id}));
    // `refresh` first loads whatever the database filled in on insert, so the `toString`
    // comparison checks the stored row field for field. `front()` is expected to be `first`, the
    // earlier inserted of the two.
    first.refresh(connection);
    EXPECT_EQ(stints.front().toString(), first.toString());

    auto lap = rows.lap(first.session_stint_id, 90123);
    const auto noTime = rows.lap(first.session_stint_id, 91000);
    // A lap whose `time` and `grip` are NULL reads back as 0 and 0.0f rather than failing.
    database.execute("UPDATE `stint_lap` SET time=NULL, grip=NULL WHERE stint_lap_id=" +
                     std::to_string(noTime.stint_lap_id));
    const auto laps = Model::StintLap::fromSessionStint(connection, first.session_stint_id);
    ASSERT_EQ(laps.size(), 2u);
    // The lap is refreshed so that columns the database filled in appear in the expected text.
    lap.refresh(connection);
    for (const auto& read : laps) {
        if (read.stint_lap_id == lap.stint_lap_id) {
            EXPECT_EQ(read.toString(), lap.toString());
        } else {
            EXPECT_EQ(read.time, 0);
            EXPECT_EQ(read.grip, 0.0f);
        }
    }
    // A stint without laps gives an empty list.
    EXPECT_TRUE(Model::StintLap::fromSessionStint(connection, empty.session_stint_id).empty());
}

// `Util::toString` writes "[]" for an empty vector. Otherwise it writes each record's own
// `toString` joined by commas with no spaces. The result must parse as JSON with `TRICKY_NAME`
// intact, so each record's text escapes it.
TEST(RecordListJsonTest, ListsJoinTheRecordsObjectsWithCommas)
{
    EXPECT_EQ(Util::toString(std::vector<Car>{}), "[]");
    const std::vector<Car> cars{Car(1, "A", "a", "M", "C"), Car(2, TestSupport::TRICKY_NAME, "b", "M", "C")};
    const std::string text = Util::toString(cars);
    EXPECT_EQ(text, "[" + cars[0].toString() + "," + cars[1].toString() + "]");
    const auto json = nlohmann::json::parse(text);
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json[1]["display_name"], TestSupport::TRICKY_NAME);
}
