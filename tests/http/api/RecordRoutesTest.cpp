// The record routes of /api/ac/: answers parsed as JSON, the stale-session
// rule, pit stops, team members, the /result redirect, and the error table.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ApiTestSupport.hpp"
#include "model/JsonObjectWriter.hpp"
#include "model/SessionFeed.hpp"

using namespace Velmora;
using namespace std::chrono_literals;
using Model::Session;
using TestSupport::idsOf;
using TestSupport::RecordedAnswer;
using TestSupport::routeRequest;
using TestSupport::TRICKY_NAME;

namespace {

// Uses the ApiTest fixture as it is. Answers are read through okValue, or through routeRequest
// where the status or raw text matters.
class RecordRoutesTest : public TestSupport::ApiTest {};

} // namespace

// One row of each kind, linked from the event down to a lap, so every record route and list route
// has something to return.
TEST_F(RecordRoutesTest, ListsAndRecordsAnswerTheirStoredColumns)
{
    const auto track = rows.track(TRICKY_NAME, 5793);
    const auto event = rows.event(TRICKY_NAME, true, track.track_config_id);
    // Created second and listed first in the event list.
    const auto later = rows.event("later");
    const auto race = rows.session(event.event_id);
    const auto driver = rows.user(TRICKY_NAME, "IT");
    const auto car = rows.car(TRICKY_NAME, "ks_car");
    const auto stint = rows.stint(race.session_id, driver.user_id, car.car_id, 1);
    const auto lap = rows.lap(stint.session_stint_id, 90123);
    rows.team(event.event_id, car.car_id, TRICKY_NAME, 7);

    EXPECT_EQ(idsOf(okValue("/api/ac/events", "events"), "event_id"),
              (std::vector<std::int64_t>{later.event_id, event.event_id}));
    EXPECT_EQ(idsOf(okValue("/api/ac/events/live", "events"), "event_id"), std::vector<std::int64_t>{event.event_id});
    const auto eventJson = okValue("/api/ac/event/" + id(event.event_id), "event");
    EXPECT_EQ(eventJson["name"], TRICKY_NAME);
    EXPECT_EQ(eventJson["team_event"], 1);
    // The event object of the route equals the model's own toString output, once both are parsed.
    EXPECT_EQ(eventJson, nlohmann::json::parse(event.toString()));

    EXPECT_EQ(okValue("/api/ac/session/" + id(race.session_id), "session")["type"], "Race");
    EXPECT_EQ(idsOf(okValue("/api/ac/event/" + id(event.event_id) + "/sessions", "sessions"), "session_id"),
              std::vector<std::int64_t>{race.session_id});
    EXPECT_EQ(okValue("/api/ac/event/" + id(event.event_id) + "/session/latest", "session")["session_id"],
              race.session_id);
    EXPECT_EQ(idsOf(okValue("/api/ac/session/" + id(race.session_id) + "/stints", "session_stints"),
                    "session_stint_id"),
              std::vector<std::int64_t>{stint.session_stint_id});
    // laps is the stint counter that the fixture sets to 1, not a count of lap rows.
    EXPECT_EQ(okValue("/api/ac/stint/" + id(stint.session_stint_id), "session_stint")["laps"], 1);
    EXPECT_EQ(idsOf(okValue("/api/ac/stint/" + id(stint.session_stint_id) + "/laps", "stint_laps"), "stint_lap_id"),
              std::vector<std::int64_t>{lap.stint_lap_id});
    EXPECT_EQ(okValue("/api/ac/lap/" + id(lap.stint_lap_id), "stint_lap")["time"], 90123);

    EXPECT_EQ(okValue("/api/ac/users", "users")[0]["name"], TRICKY_NAME);
    EXPECT_EQ(okValue("/api/ac/user/" + id(driver.user_id), "user")["country"], "IT");
    EXPECT_EQ(okValue("/api/ac/cars", "cars")[0]["display_name"], TRICKY_NAME);
    EXPECT_EQ(okValue("/api/ac/car/" + id(car.car_id), "car")["name"], "ks_car");
    EXPECT_EQ(idsOf(okValue("/api/ac/session/" + id(race.session_id) + "/cars", "cars"), "car_id"),
              std::vector<std::int64_t>{car.car_id});
    EXPECT_EQ(idsOf(okValue("/api/ac/event/" + id(event.event_id) + "/cars", "cars"), "car_id"),
              std::vector<std::int64_t>{car.car_id});
    EXPECT_EQ(okValue("/api/ac/tracks", "tracks")[0]["display_name"], TRICKY_NAME);
    EXPECT_EQ(okValue("/api/ac/track/" + id(track.track_config_id), "track")["length"], 5793);
    EXPECT_EQ(okValue("/api/ac/event/" + id(event.event_id) + "/teams", "teams")[0]["name"], TRICKY_NAME);
}

TEST_F(RecordRoutesTest, AnIdWithoutARowAnswersTheRecordsDefaults)
{
    // An id without a row answers 200 with the record's default values, not 404.
    const auto user = okValue("/api/ac/user/0", "user");
    EXPECT_EQ(user, nlohmann::json::parse(R"({"user_id":0,"name":"","prev_name":"","country":""})"));
    // 007 is read as 7.
    const auto event = okValue("/api/ac/event/007", "event");
    EXPECT_EQ(event["event_id"], 7);
    EXPECT_EQ(event["practice_duration"], -1);
    EXPECT_EQ(event["race_duration"], -1);
    const auto session = okValue("/api/ac/session/12", "session");
    EXPECT_EQ(session["laps"], -1);
    EXPECT_EQ(session["air_temp"], -1);
    // Stints and laps without a row carry the time of the request.
    const auto before = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const auto stint = okValue("/api/ac/stint/5", "session_stint");
    EXPECT_GE(stint["started_at"].get<std::int64_t>(), before);
    EXPECT_EQ(stint["started_at"], stint["finished_at"]);
    // The lap route gives finished_at as a string of digits and accepts 2147483648 as an id.
    EXPECT_GE(std::stoll(okValue("/api/ac/lap/2147483648", "stint_lap")["finished_at"].get<std::string>()), before);
}

TEST_F(RecordRoutesTest, LatestSessionIsTheHighestIdAndIsClosedWhenQuiet)
{
    const auto event = rows.event("cup");
    // An event without sessions has no latest session, so the answer is 404.
    EXPECT_EQ(routeRequest("/api/ac/event/" + id(event.event_id) + "/session/latest").status, 404u);

    rows.session(event.event_id, Session::PRACTICE, false, 10min);
    // The race, created last, is the latest session. Given 61s by the fixture, it comes back
    // finished, and its stored finish_time is unchanged.
    const auto quiet = rows.session(event.event_id, Session::RACE, false, 61s);
    const auto session = okValue("/api/ac/event/" + id(event.event_id) + "/session/latest", "session");
    EXPECT_EQ(session["session_id"], quiet.session_id);
    EXPECT_EQ(session["is_finished"], 1);
    EXPECT_EQ(session["finish_time"], quiet.finish_time.time_since_epoch().count());
    // The close is written to the row.
    EXPECT_EQ(scalar("SELECT is_finished FROM `session` WHERE session_id=" + id(quiet.session_id)), "1");

    // The session routes that read by id never close.
    const auto other = rows.session(event.event_id, Session::RACE, false, 5min);
    // Reading other by id reports it as still open.
    EXPECT_EQ(okValue("/api/ac/session/" + id(other.session_id), "session")["is_finished"], 0);
    EXPECT_EQ(idsOf(okValue("/api/ac/events/live", "events"), "event_id"), std::vector<std::int64_t>{event.event_id});
    // The event's session list closes it (it has no laps, so it is listed this once).
    const auto sessions = okValue("/api/ac/event/" + id(event.event_id) + "/sessions", "sessions");
    // Two sessions are listed: other and the practice, both open until this read closes them. The
    // race closed earlier has no timed lap and is left out.
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0]["session_id"], other.session_id);
    EXPECT_EQ(sessions[0]["is_finished"], 1);
    // Every session is now finished without a timed lap, so none is listed.
    EXPECT_TRUE(okValue("/api/ac/event/" + id(event.event_id) + "/sessions", "sessions").empty());
}

// A finished session is listed by the laps the results show: a lap row with a
// time, whatever the stints' lap counters hold.
TEST_F(RecordRoutesTest, AnEventListsItsFinishedSessionsThatHoldALapWithATime)
{
    const auto event = rows.event("cup");
    const auto driver = rows.user("Ann");
    const auto car = rows.car("GT");
    struct Case {
        const char* label;
        std::int32_t counter;
        std::vector<std::int32_t> lapTimes;
        bool listed;
    };
    // A session is listed only when it has a lap row with a non-zero time. Neither the stint
    // counter nor an untimed lap is enough.
    const Case cases[] = {
        {"a timed lap its counter left out", 0, {90123}, true},
        {"a counter without a timed lap", 2, {0}, false},
        {"no stint's lap at all", 0, {}, false},
    };
    std::vector<std::int64_t> listed;
    for (const Case& c : cases) {
        const auto session = rows.session(event.event_id, Session::RACE, true);
        const auto stint = rows.stint(session.session_id, driver.user_id, car.car_id, c.counter);
        for (const std::int32_t time : c.lapTimes) {
            rows.lap(stint.session_stint_id, time);
        }
        if (c.listed) {
            // Inserted at the front, because the list runs from the newest session first.
            listed.insert(listed.begin(), session.session_id);
        }
    }
    EXPECT_EQ(idsOf(okValue("/api/ac/event/" + id(event.event_id) + "/sessions", "sessions"), "session_id"), listed);
}

TEST_F(RecordRoutesTest, PitStopsAreTheStoredDetailsInOrderWithoutEmptyOnes)
{
    const auto race = rows.session(rows.event("cup").event_id);
    // Without feed rows the answer is an empty array, not a missing key.
    EXPECT_EQ(okValue("/api/ac/session/" + id(race.session_id) + "/race/pitstops", "pitstops"),
              nlohmann::json::array());

    using Model::SessionFeed;
    const std::string first = SessionFeed::pitExitDetail(3, 1, 2, 25000);
    const std::string second = SessionFeed::pitExitDetail(0, 4, 5, 31000);
    SessionFeed::create(connection, race.session_id, SessionFeed::PIT_EXIT, first);
    // Only the PIT_EXIT rows of this session with a non-empty detail are listed. The entry, the
    // empty exit, the row inserted with type 12 and a NULL detail, and the exit of the next
    // session id are all left out.
    SessionFeed::create(connection, race.session_id, SessionFeed::PIT_ENTRY, SessionFeed::driverCarDetail(3, 1, 2));
    SessionFeed::create(connection, race.session_id, SessionFeed::PIT_EXIT, "");
    database.execute("INSERT INTO `session_feed` (session_id, type, detail, time) VALUES (" + id(race.session_id) +
                     ", 12, NULL, UTC_TIMESTAMP(6))");
    SessionFeed::create(connection, race.session_id, SessionFeed::PIT_EXIT, second);
    SessionFeed::create(connection, race.session_id + 1, SessionFeed::PIT_EXIT, first);

    const RecordedAnswer answer = routeRequest("/api/ac/session/" + id(race.session_id) + "/race/pitstops");
    // The stored details are written as they are, joined by commas, in the order they were
    // created.
    EXPECT_EQ(answer.text(), "{\"status\":\"success\", \"pitstops\":[" + first + "," + second + "]}");
    const auto stops = answer.json()["pitstops"];
    ASSERT_EQ(stops.size(), 2u);
    // The fourth argument of pitExitDetail comes back as pit_time, and its second as user_id.
    EXPECT_EQ(stops[0]["pit_time"], 25000);
    EXPECT_EQ(stops[1]["user_id"], 4);
}

TEST_F(RecordRoutesTest, TeamMembersAreTheActiveOnesInTheirOwnLayout)
{
    const auto event = rows.event("teams", true);
    const auto car = rows.car("Car");
    const auto team = rows.team(event.event_id, car.car_id, "Team");
    const auto ann = rows.user(TRICKY_NAME, "IT");
    const auto bob = rows.user("Bob");
    const std::string target = "/api/ac/team/" + id(team.team_id) + "/members";
    rows.member(team.team_id, bob.user_id, false);
    // Bob's only membership is inactive, so the member list is empty.
    EXPECT_EQ(routeRequest(target).text(), "{\"status\":\"success\", \"members\":[]}");

    rows.member(team.team_id, ann.user_id, true, "driver");
    // A member object has two spaces after its opening brace and a space after each comma, and the
    // filled list opens with "[ ".
    const std::string annObject = "{  \"user_id\":" + id(ann.user_id) + ", \"name\":" +
                                  Model::JsonObjectWriter::quote(TRICKY_NAME) +
                                  ", \"country\":\"IT\", \"role\":\"driver\"}";
    EXPECT_EQ(routeRequest(target).text(), "{\"status\":\"success\", \"members\":[ " + annObject + "]}");

    // Bob comes back: his one membership of the team is active again.
    database.execute("UPDATE `team_member` SET active=1, role=NULL WHERE user_id=" + id(bob.user_id));
    const auto members = okValue(target, "members");
    ASSERT_EQ(members.size(), 2u);
    for (const auto& one : members) {
        // A NULL role comes back as the quoted text NULL.
        EXPECT_EQ(one["role"], one["user_id"] == bob.user_id ? "NULL" : "driver");
    }
}

TEST_F(RecordRoutesTest, ResultRedirectsToTheNewestEvent)
{
    RecordedAnswer answer = routeRequest("/result");
    // Without any event the redirect goes to the root.
    EXPECT_EQ(answer.status, 302u);
    EXPECT_EQ(answer.header("Location"), "/");

    rows.event("first");
    // The newest event is chosen even though it has no sessions.
    const auto newest = rows.event("newest, without sessions");
    answer = routeRequest("/result");
    EXPECT_EQ(answer.status, 302u);
    EXPECT_EQ(answer.header("Location"), "/ac/event/" + id(newest.event_id) + "/result");
}

TEST_F(RecordRoutesTest, HeadIsAnsweredLikeGet)
{
    rows.event("cup");
    const RecordedAnswer get = routeRequest("/api/ac/events");
    const RecordedAnswer head = routeRequest("/api/ac/events", "HEAD");
    EXPECT_EQ(head.status, 200u);
    // The headers and the recorded body of HEAD equal those of GET.
    EXPECT_EQ(head.headers, get.headers);
    EXPECT_EQ(head.body, get.body);
}

// --- failures -------------------------------------------------------------------

struct FailureCase {
    std::string target;
    unsigned status;
};

TEST_F(RecordRoutesTest, BadValuesMissingRowsAndOverflowsAnswerTheirErrors)
{
    // Twenty digits exceed any 64-bit integer.
    const std::string big = "99999999999999999999";
    // Anything but bare digits answers 400: signs, hex, decimal points, exponents, spaces, percent
    // escapes and empty values. Digits too large to convert answer 500. Of these cases, only
    // session/latest answers 404 for a valid id without a row.
    const std::vector<FailureCase> cases = {
        {"/api/ac/event/-1", 400},          {"/api/ac/event/7a", 400},         {"/api/ac/event/", 400},
        {"/api/ac/event/" + big, 500},      {"/api/ac/event/x/sessions", 400}, {"/api/ac/event//sessions", 400},
        {"/api/ac/event/1 /session/latest", 400}, {"/api/ac/event/5/session/latest", 404},
        {"/api/ac/event/" + big + "/session/latest", 500},
        {"/api/ac/session/+1", 400},        {"/api/ac/session/" + big, 500},   {"/api/ac/session/0x1/stints", 400},
        {"/api/ac/session/" + big + "/stints", 500}, {"/api/ac/stint/1.5", 400},     {"/api/ac/stint/" + big, 500},
        {"/api/ac/stint/a/laps", 400},      {"/api/ac/stint//laps", 400},      {"/api/ac/lap/-3", 400},
        {"/api/ac/lap/" + big, 500},        {"/api/ac/user/%31", 400},         {"/api/ac/user/" + big, 500},
        {"/api/ac/car/1e3", 400},           {"/api/ac/car/", 400},             {"/api/ac/track/one", 400},
        {"/api/ac/track/" + big, 500},      {"/api/ac/session/x/cars", 400},   {"/api/ac/session//cars", 400},
        {"/api/ac/event/x/cars", 400},      {"/api/ac/event/" + big + "/cars", 500},
        {"/api/ac/session/x/race/pitstops", 400}, {"/api/ac/session/" + big + "/race/pitstops", 500},
        {"/api/ac/event/x/teams", 400},     {"/api/ac/event//teams", 400},     {"/api/ac/team/x/members", 400},
        {"/api/ac/team/" + big + "/members", 500},
    };
    for (const FailureCase& c : cases) {
        const RecordedAnswer answer = routeRequest(c.target);
        EXPECT_EQ(answer.status, c.status) << c.target << ": " << answer.body;
    }
}

TEST(RecordRoutesWithoutDatabaseTest, EveryRecordRouteAnswers500WhenTheDatabaseIsUnreachable)
{
    // Built without a database, these settings are expected to leave every route unable to reach
    // one.
    TestSupport::ScopedHttpConfig unreachable;
    for (const std::string target :
         {"/api/ac/events", "/api/ac/events/live", "/api/ac/event/1", "/api/ac/event/1/sessions",
          "/api/ac/event/1/session/latest", "/api/ac/session/1", "/api/ac/session/1/stints", "/api/ac/stint/1",
          "/api/ac/stint/1/laps", "/api/ac/lap/1", "/api/ac/users", "/api/ac/user/1", "/api/ac/cars",
          "/api/ac/session/1/cars", "/api/ac/event/1/cars", "/api/ac/car/1", "/api/ac/tracks", "/api/ac/track/1",
          "/api/ac/session/1/race/pitstops", "/api/ac/event/1/teams", "/api/ac/team/1/members", "/result"}) {
        EXPECT_EQ(routeRequest(target).status, 500u) << target;
        // The value is checked before the database is needed.
    }
    // With the database unreachable, a bad value still answers 400 and not 500.
    EXPECT_EQ(routeRequest("/api/ac/event/x").status, 400u);
}
