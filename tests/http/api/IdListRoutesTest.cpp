// The id-list routes: reading the list, the compact objects, the per-thread
// record caches as the handlers use them, and the latest sessions of events.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ApiTestSupport.hpp"
#include "model/JsonObjectWriter.hpp"

using namespace Velmora;
using namespace std::chrono_literals;
using Model::JsonObjectWriter;
using Model::Session;
using TestSupport::LogCapture;
using TestSupport::onFreshThread;
using TestSupport::idsOf;
using TestSupport::RecordedAnswer;
using TestSupport::routeRequest;
using TestSupport::statementsStartingWith;
using TestSupport::TRICKY_NAME;

namespace {

// Adds listOf to the shared ApiTest fixture. The rows of each test come from rows, and the
// handlers are reached through routeRequest.
class IdListRoutesTest : public TestSupport::ApiTest {
protected:
    // The list under `key` of a 200 answer.
    nlohmann::json listOf(const std::string& target, const std::string& key)
    {
        // Unlike okValue, only the status is checked here: neither the success envelope nor the
        // presence of key is checked.
        const RecordedAnswer answer = routeRequest(target);
        EXPECT_EQ(answer.status, 200u) << target << ": " << answer.text();
        return answer.json()[key];
    }
};

} // namespace

// The answers are compared as raw text, not as parsed JSON. Car and user objects have no space
// after a colon, team objects have one after every colon, and the envelope has a space after its
// first comma.
TEST_F(IdListRoutesTest, CompactObjectsHaveTheirOwnKeysAndSpacing)
{
    const auto car = rows.car(TRICKY_NAME, "ks_car");
    const auto user = rows.user(TRICKY_NAME);
    // The team number 12 given here is expected back as livery_name livery_12.
    const auto team = rows.team(rows.event("teams", true).event_id, car.car_id, TRICKY_NAME, 12);
    // quote gives the name as the writer escapes it, so the expected text can match byte for byte.
    const std::string name = JsonObjectWriter::quote(TRICKY_NAME);
    // On a fresh thread the caches start empty, so these answers come from the database and not
    // from anything cached earlier.
    onFreshThread([&] {
        EXPECT_EQ(routeRequest("/api/ac/cars/" + id(car.car_id)).text(),
                  "{\"status\":\"success\", \"cars\":[{\"car_id\":" + id(car.car_id) + ",\"display_name\":" + name +
                      ",\"name\":\"ks_car\",\"car_class\":\"GT3\"}]}");
        EXPECT_EQ(routeRequest("/api/ac/users/" + id(user.user_id)).text(),
                  "{\"status\":\"success\", \"users\":[{\"user_id\":" + id(user.user_id) + ",\"name\":" + name + "}]}");
        EXPECT_EQ(routeRequest("/api/ac/teams/" + id(team.team_id)).text(),
                  "{\"status\":\"success\", \"teams\":[{\"team_id\": " + id(team.team_id) + ",\"car_id\": " +
                      id(car.car_id) + ",\"name\": " + name + ",\"team_no\": 12,\"livery_name\": \"livery_12\"}]}");
        // Parsed, the names come back byte for byte.
        EXPECT_EQ(routeRequest("/api/ac/users/" + id(user.user_id)).json()["users"][0]["name"], TRICKY_NAME);
    });
}

// Each comma-separated piece is read on its own. A piece that is not a bare number, a sign
// included, is skipped. An empty piece between or beside commas fails the whole request.
TEST_F(IdListRoutesTest, ListsAreReadPieceByPiece)
{
    const auto one = rows.car("B car");
    const auto two = rows.car("A car");
    // The x between the ids is skipped. The answer is sorted by display name, so "A car" (two)
    // comes before "B car" (one).
    const std::string both = id(one.car_id) + ",x," + id(two.car_id);
    onFreshThread([&] {
        EXPECT_EQ(idsOf(listOf("/api/ac/cars/" + both, "cars"), "car_id"),
                  (std::vector<std::int64_t>{two.car_id, one.car_id}));
        EXPECT_TRUE(listOf("/api/ac/cars/x", "cars").empty());
        // Both pieces carry a sign, so both are skipped, and the answer is an empty list rather
        // than an error.
        EXPECT_TRUE(listOf("/api/ac/users/-1,+2", "users").empty());
        // 2147483648 is 2^31. It fails the car, user and team routes with 500, yet the events
        // route accepts it and answers 200.
        for (const std::string bad : {"1,,2", "1,2,", ",1", "2147483648"}) {
            EXPECT_EQ(routeRequest("/api/ac/cars/" + bad).status, 500u) << bad;
            EXPECT_EQ(routeRequest("/api/ac/users/" + bad).status, 500u) << bad;
            EXPECT_EQ(routeRequest("/api/ac/teams/" + bad).status, 500u) << bad;
            EXPECT_EQ(routeRequest("/api/ac/events/" + bad + "/session/latest").status,
                      bad == "2147483648" ? 200u : 500u)
                << bad;
        }
        // Twenty nines exceed any 64-bit integer, so the events route fails here too.
        EXPECT_EQ(routeRequest("/api/ac/events/99999999999999999999/session/latest").status, 500u);
        // An empty value holds no piece at all.
        EXPECT_TRUE(listOf("/api/ac/cars/", "cars").empty());
        // Between the two slashes the event list is empty, and the answer is an empty sessions
        // list rather than an error.
        EXPECT_TRUE(listOf("/api/ac/events//session/latest", "sessions").empty());
    });
}

TEST_F(IdListRoutesTest, HeldIdsAreAnsweredAsReadWithoutTheDatabase)
{
    const auto one = rows.car("Zulu");
    const auto three = rows.car("Alpha");
    // The id of three is asked for twice, but the answer lists each car once.
    const std::string asked = "/api/ac/cars/" + id(three.car_id) + "," + id(one.car_id) + "," + id(three.car_id);
    onFreshThread([&] {
        LogCapture log;
        // Not held: read once each, sorted by display name.
        EXPECT_EQ(idsOf(listOf(asked, "cars"), "car_id"), (std::vector<std::int64_t>{three.car_id, one.car_id}));
        // One SELECT reads both ids at once.
        EXPECT_EQ(statementsStartingWith(log, "SELECT"), 1u) << log.dump();

        // Held: the same answer, without the database.
        log.clear();
        // The same list, with the same repeat, is now fully held, so it is answered in the same
        // order without a statement.
        EXPECT_EQ(idsOf(listOf(asked, "cars"), "car_id"), (std::vector<std::int64_t>{three.car_id, one.car_id}));
        EXPECT_EQ(idsOf(listOf("/api/ac/cars/" + id(one.car_id), "cars"), "car_id"),
                  std::vector<std::int64_t>{one.car_id});
        // x alone asks for no id, so it needs no statement either.
        EXPECT_TRUE(listOf("/api/ac/cars/x", "cars").empty());
        // Not a single debug line was logged, so no statement was sent for any of the three
        // requests.
        EXPECT_TRUE(log.lines().empty()) << log.dump();

        // A change in the database is not seen while the ids are held (up to 120 s).
        database.execute("UPDATE `car` SET display_name='renamed' WHERE car_id=" + id(one.car_id));
        EXPECT_EQ(listOf("/api/ac/cars/" + id(one.car_id), "cars")[0]["display_name"], "Zulu");
    });
    // Another thread has a cache of its own.
    onFreshThread(
        [&] { EXPECT_EQ(listOf("/api/ac/cars/" + id(one.car_id), "cars")[0]["display_name"], "renamed"); });
}

// Each list runs on a fresh thread of its own, so its first read always goes to the database and
// the comparisons start from an empty cache.
TEST_F(IdListRoutesTest, TheSameIdsGetTheSameAnswerWhateverTheCacheHolds)
{
    const auto zulu = rows.car("Zulu");
    const auto alpha = rows.car("Alpha");
    const auto first = rows.user("First");
    const auto second = rows.user("Second");
    const auto event = rows.event("teams", true);
    const auto red = rows.team(event.event_id, zulu.car_id, "Red", 1);
    const auto blue = rows.team(event.event_id, alpha.car_id, "Blue", 2);
    // The lists cover repeated ids, ids in an order that the sort reverses, and a single id, over
    // all three cached kinds.
    const std::vector<std::pair<std::string, std::string>> lists = {
        {"/api/ac/users/" + id(first.user_id) + "," + id(first.user_id) + "," + id(first.user_id), "users"},
        {"/api/ac/users/" + id(second.user_id) + "," + id(first.user_id), "users"},
        {"/api/ac/cars/" + id(zulu.car_id) + "," + id(alpha.car_id) + "," + id(zulu.car_id), "cars"},
        {"/api/ac/cars/" + id(alpha.car_id), "cars"},
        {"/api/ac/teams/" + id(blue.team_id) + "," + id(red.team_id) + "," + id(blue.team_id), "teams"},
    };
    for (const auto& [target, key] : lists) {
        onFreshThread([&] {
            // Read from the database, then answered from the cache the read filled...
            const nlohmann::json read = listOf(target, key);
            EXPECT_EQ(listOf(target, key), read) << target;
            // ...and from a cache that a longer list filled.
            const std::string all = "/api/ac/" + key + "/" + id(first.user_id) + "," + id(second.user_id) + "," +
                                    id(zulu.car_id) + "," + id(alpha.car_id) + "," + id(red.team_id) + "," +
                                    id(blue.team_id);
            // The answer itself is discarded: only the cache it fills matters.
            listOf(all, key);
            EXPECT_EQ(listOf(target, key), read) << target << " after " << all;
        });
    }
}

TEST_F(IdListRoutesTest, AMissReplacesTheCacheAndAnIdWithoutARowIsNeverHeld)
{
    const auto one = rows.user("One");
    const auto two = rows.user("Two");
    const std::string withMissing = "/api/ac/users/" + id(one.user_id) + ",999";
    onFreshThread([&] {
        LogCapture log;
        // First SELECT: one and two are now held.
        listOf("/api/ac/users/" + id(one.user_id) + "," + id(two.user_id), "users");
        // 999 has no row, so this list is never fully held. Each request reads again (the second
        // and third SELECTs), and only user one comes back.
        EXPECT_EQ(idsOf(listOf(withMissing, "users"), "user_id"), std::vector<std::int64_t>{one.user_id});
        EXPECT_EQ(idsOf(listOf(withMissing, "users"), "user_id"), std::vector<std::int64_t>{one.user_id});
        // Three statements in all, because an id without a row is never held and so forces a read
        // every time it is asked for.
        EXPECT_EQ(statementsStartingWith(log, "SELECT"), 3u) << log.dump();

        // The last miss left user one alone in the cache: two must be read again.
        log.clear();
        listOf("/api/ac/users/" + id(one.user_id), "users");
        // The miss left user one in the cache, so this request needs no statement.
        EXPECT_EQ(statementsStartingWith(log, "SELECT"), 0u) << log.dump();
        listOf("/api/ac/users/" + id(two.user_id), "users");
        EXPECT_EQ(statementsStartingWith(log, "SELECT"), 1u) << log.dump();
    });
}

// The car cache is expected to hold fewer than 51 entries, while the driver cache holds 200.
TEST_F(IdListRoutesTest, AListLongerThanTheCacheIsReadStraightAndLeavesTheCacheAsItWas)
{
    std::string fiftyOneCars;
    std::string fiftyOneUsers;
    std::vector<std::int64_t> carIds;
    for (int i = 0; i < 51; ++i) {
        // The names "Car 100" to "Car 150" all have the same length, so their sorted order is the
        // order of creation, and carIds as built is the expected answer.
        carIds.push_back(rows.car("Car " + std::to_string(100 + i)).car_id);
        fiftyOneCars += (i == 0 ? "" : ",") + id(carIds.back());
        fiftyOneUsers += (i == 0 ? "" : ",") + id(rows.user("User " + std::to_string(i)).user_id);
    }
    const std::string heldCars = "/api/ac/cars/" + id(carIds[0]) + "," + id(carIds[1]);
    onFreshThread([&] {
        LogCapture log;
        // First SELECT: the first two cars are now held.
        listOf(heldCars, "cars");
        // The 51 cars exceed the car cache, so both requests read straight from the database: the
        // second and third SELECTs.
        EXPECT_EQ(idsOf(listOf("/api/ac/cars/" + fiftyOneCars, "cars"), "car_id"), carIds);
        EXPECT_EQ(idsOf(listOf("/api/ac/cars/" + fiftyOneCars, "cars"), "car_id"), carIds);
        EXPECT_EQ(statementsStartingWith(log, "SELECT"), 3u) << log.dump();
        log.clear();
        // The two cars held before the long reads are still held, so the long lists did not touch
        // the cache.
        listOf(heldCars, "cars");
        EXPECT_EQ(statementsStartingWith(log, "SELECT"), 0u) << log.dump();

        // 51 drivers still fit the driver cache (200).
        EXPECT_EQ(listOf("/api/ac/users/" + fiftyOneUsers, "users").size(), 51u);
        log.clear();
        // The second read of the 51 drivers is served entirely from the driver cache.
        EXPECT_EQ(listOf("/api/ac/users/" + fiftyOneUsers, "users").size(), 51u);
        EXPECT_EQ(statementsStartingWith(log, "SELECT"), 0u) << log.dump();
    });
}

// Runs on the test thread itself, not on a fresh one. The answer is written as six lines per
// session object, with a comma leading each line after the first.
TEST_F(IdListRoutesTest, LatestSessionsOfEventsInTheirSixLineLayout)
{
    const auto withoutSessions = rows.event("no sessions");
    const auto event = rows.event("with sessions");
    rows.session(event.event_id, Session::PRACTICE, true);
    // This qualifying session is unfinished, and it is created with 2min, the quiet offset of the
    // fixture.
    const auto quiet = rows.session(event.event_id, Session::QUALIFYING, false, 2min);
    const std::string target = "/api/ac/events/" + id(withoutSessions.event_id) + "," + id(event.event_id) + "," +
                               id(event.event_id) + "/session/latest";

    const RecordedAnswer answer = routeRequest(target);
    // The event without sessions adds nothing, and the repeated event id adds no second object.
    // The qualifying session is the newest of its event and is answered as finished.
    EXPECT_EQ(answer.text(), "{\"status\":\"success\", \"sessions\":[{\n  \"session_id\": " + id(quiet.session_id) +
                                 "\n, \"event_id\": " + id(event.event_id) +
                                 "\n, \"type\": \"Qualifying\"\n, \"is_finished\": 1\n}\n]}");
    // The session is closed in the row itself, not only in the answer.
    EXPECT_EQ(scalar("SELECT is_finished FROM `session` WHERE session_id=" + id(quiet.session_id)), "1");

    const auto other = rows.event("other");
    // The race of other is expected to stay open (is_finished 0), while the qualifying session
    // stays closed (1).
    const auto running = rows.session(other.event_id, Session::RACE, false);
    const auto sessions = listOf("/api/ac/events/" + id(event.event_id) + "," + id(other.event_id) +
                                     "/session/latest",
                                 "sessions");
    ASSERT_EQ(sessions.size(), 2u);
    // The order of the two objects is not checked, so each one is matched by its own session id.
    for (const auto& latest : sessions) {
        EXPECT_EQ(latest["is_finished"], latest["session_id"] == running.session_id ? 0 : 1);
    }
    // A list holding only non-numeric pieces gets an empty list here, not an error.
    EXPECT_TRUE(listOf("/api/ac/events/x/session/latest", "sessions").empty());
}
