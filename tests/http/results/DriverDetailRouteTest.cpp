// The driver page's summary: events with their distance and team, the
// totals, and the top tracks and cars.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Router.hpp"
#include "http/api/ApiTestSupport.hpp"
#include "model/JsonObjectWriter.hpp"
#include "results/DriverDetail.hpp"

using namespace Velmora;
using Model::Session;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using TestSupport::RecordedAnswer;
using TestSupport::routeRequest;
using TestSupport::TRICKY_NAME;

namespace {

// Fixture for the driver summary route. Its helpers store stints and lap rows for whichever user
// `driver` holds, then read back the route's "driver" object.
class DriverDetailRouteTest : public TestSupport::ApiTest {
protected:
    static std::string id(std::int64_t value) { return std::to_string(value); }

    // Gives the SQL timestamp `age` before the current time, already wrapped in single quotes so
    // it can be spliced into an UPDATE or INSERT. For example, hours(1) yields the quoted
    // timestamp one hour back.
    static std::string ago(seconds age)
    {
        return "'" + Util::formatSqlTimestamp(Util::currentSqlTimestamp() - age) + "'";
    }

    // A stint of `driver` started `startedAgo` ago and finished `finishedAgo`
    // ago (still running without it), with `laps` lap rows (the results count
    // the rows), the first `validLaps` of them clean, the others with a cut.
    std::int64_t stint(std::int64_t sessionId, std::int64_t car, std::int32_t laps, std::int32_t validLaps,
                       seconds startedAgo, std::optional<seconds> finishedAgo, std::int64_t teamMember = 0)
    {
        // The stint belongs to the user held by `driver` at the moment of the call. A test can
        // store another user's stint by swapping `driver` and then restoring it.
        const auto stored = rows.stint(sessionId, driver, car, laps).session_stint_id;
        // Overwrites what the stored stint row was given. A missing `finishedAgo` writes NULL,
        // which makes the stint a running one, and a `teamMember` of 0 is written as is when no
        // team applies.
        database.execute("UPDATE `session_stint` SET valid_laps=" + std::to_string(validLaps) +
                         ", started_at=" + ago(startedAgo) +
                         ", finished_at=" + (finishedAgo ? ago(*finishedAgo) : std::string("NULL")) +
                         ", team_member_id=" + id(teamMember) + " WHERE session_stint_id=" + id(stored));
        // Builds every lap row into one multi-row INSERT, each lap 90000 ms and finishing at the
        // stint's start. For laps=5 and validLaps=4, four rows get cuts 0 and the fifth gets cuts
        // 1.
        std::string values;
        for (std::int32_t lap = 0; lap < laps; ++lap) {
            const std::string cuts = lap < validLaps ? "0" : "1";
            values += std::string(lap == 0 ? "" : ", ") + "(" + id(stored) + ", 90000, " + cuts + ", 0, 'M', " +
                      ago(startedAgo) + ")";
        }
        // With zero laps no tuples are built, and an INSERT with an empty VALUES list is not valid
        // SQL, so none is sent.
        if (!values.empty()) {
            database.execute("INSERT INTO `stint_lap` (stint_id, time, cuts, crashes, tyre, finished_at) VALUES " +
                             values);
        }
        return stored;
    }

    // A finished stint of `laps` laps, all valid, an hour ago.
    std::int64_t stint(std::int64_t sessionId, std::int64_t car, std::int32_t laps)
    {
        // The common case: started an hour ago, finished 50 minutes ago, every lap clean and no
        // team member.
        return stint(sessionId, car, laps, laps, hours(1), minutes(50));
    }

    // A finished practice session of a new event on `trackId`.
    std::int64_t sessionOn(std::int64_t trackId, const std::string& eventName = "Cup", bool teamEvent = false)
    {
        // Each call creates a new event, so two calls with the same name still give two separate
        // events in the summary.
        return rows.session(rows.event(eventName, teamEvent, trackId).event_id, Session::PRACTICE, true).session_id;
    }

    // Fails the test unless the route answers 200, printing the body on failure, and returns only
    // the "driver" object.
    nlohmann::json summary(std::int64_t userId)
    {
        const RecordedAnswer answer = routeRequest("/api/ac/user/" + id(userId) + "/summary");
        EXPECT_EQ(answer.status, 200u) << answer.text();
        return answer.json()["driver"];
    }

    // Set when the fixture is constructed, after the base class that owns `rows`; tests may
    // reassign it to store stints for someone else.
    std::int64_t driver = rows.user("Ann").user_id;
};

// The same awkward name is used for track, car, event and team, so every name field of the output
// has to be escaped.
TEST_F(DriverDetailRouteTest, WritesTheSummaryOnOneLineWithEscapedNames)
{
    const auto track = rows.track(TRICKY_NAME, 5793).track_config_id;
    const auto car = rows.car(TRICKY_NAME).car_id;
    const auto event = rows.event(TRICKY_NAME, true, track).event_id;
    const auto race = rows.session(event, Session::RACE, true).session_id;
    const auto team = rows.team(event, car, TRICKY_NAME).team_id;
    // Two laps with one clean, started two hours ago and finished one hour ago, driven as a member
    // of the team.
    stint(race, car, 2, 1, hours(2), hours(1), rows.member(team, driver).team_member_id);

    const RecordedAnswer answer = routeRequest("/api/ac/user/" + id(driver) + "/summary");
    ASSERT_EQ(answer.status, 200u);
    // The age depends on the clock, so it is bounded rather than fixed: at least the hour since
    // the finish, with 600 s of slack for a slow run. It is then spliced into the expected text.
    const auto timeAgo = answer.json()["driver"]["events"][0]["time_ago_sec"].get<std::int64_t>();
    EXPECT_GE(timeAgo, 3600);
    EXPECT_LT(timeAgo, 3600 + 600);
    const std::string name = Model::JsonObjectWriter::quote(TRICKY_NAME);
    // Distance is 2 laps × 5793 m = 11586 m, cut down to 11 km in the event, the totals and both
    // top lists.
    EXPECT_EQ(answer.text(),
              "{\"status\":\"success\", \"driver\":{  \"user_id\":" + id(driver) +
                  ", \"total_events\":1, \"total_distance_driven_km\":11, \"total_laps\":2, "
                  "\"total_valid_laps\":1, \"events\":[{  \"event_name\":" + name + ", \"track_name\":" + name +
                  ", \"team_name\":" + name +
                  ", \"distance_driven_km\":11, \"total_laps\":2, \"total_valid_laps\":1, \"time_ago_sec\":" +
                  id(timeAgo) + "}], \"top_tracks\":[{  \"track_name\":" + name +
                  ", \"distance_driven\":11}], \"top_cars\":[{  \"car_name\":" + name +
                  ", \"distance_driven\":11}]}}");
    // Parsed back, the escaped team name compares equal to the raw one.
    EXPECT_EQ(answer.json()["driver"]["events"][0]["team_name"], TRICKY_NAME);
}

TEST_F(DriverDetailRouteTest, AddsUpTheSessionsOfAnEventAndTakesTeamAndTimeFromTheLastStint)
{
    const auto track = rows.track("Monza", 5000).track_config_id;
    const auto car = rows.car("Car").car_id;
    const auto event = rows.event("Endurance", true, track).event_id;
    const auto practice = rows.session(event, Session::PRACTICE, true).session_id;
    const auto race = rows.session(event, Session::RACE, true).session_id;
    const auto red = rows.member(rows.team(event, car, "Red").team_id, driver).team_member_id;
    const auto blue = rows.member(rows.team(event, car, "Blue", 2).team_id, driver).team_member_id;
    // The practice stint is stored first but finished last: the stint with
    // the highest id still decides team and time.
    stint(race, car, 5, 4, hours(3), hours(2), red);
    stint(practice, car, 3, 2, minutes(20), minutes(10), blue);
    // Laps add up to 5+3+4 = 12 and clean laps to 4+2+4 = 10, for 12 × 5000 m = 60 km. This race
    // stint, stored last, is why team "Red" and an age of about an hour are expected despite the
    // later practice finish.
    stint(race, car, 4, 4, hours(2), hours(1), red);
    // Another driver in the same event does not count.
    const auto otherDriver = driver;
    driver = rows.user("Bob").user_id;
    stint(race, car, 50, 50, hours(1), minutes(30));
    driver = otherDriver;

    const auto detail = summary(driver);
    ASSERT_EQ(detail["events"].size(), 1u);
    const auto& entry = detail["events"][0];
    EXPECT_EQ(entry["event_name"], "Endurance");
    EXPECT_EQ(entry["team_name"], "Red");
    EXPECT_EQ(entry["total_laps"], 12);
    EXPECT_EQ(entry["total_valid_laps"], 10);
    EXPECT_EQ(entry["distance_driven_km"], 60);
    EXPECT_GE(entry["time_ago_sec"].get<std::int64_t>(), 3600);
    EXPECT_LT(entry["time_ago_sec"].get<std::int64_t>(), 3600 + 600);
    EXPECT_EQ(detail["total_events"], 1);
    EXPECT_EQ(detail["total_laps"], 12);
    EXPECT_EQ(detail["total_valid_laps"], 10);
}

TEST_F(DriverDetailRouteTest, ARunningStintCountsFromItsStartAndEventsComeMostRecentFirst)
{
    const auto track = rows.track("Monza").track_config_id;
    const auto car = rows.car("Car").car_id;
    stint(sessionOn(track, "Old"), car, 1, 1, hours(50), hours(49));
    // No finish time, so its age counts from the start two hours ago. That places it between
    // "Recent" (finished one hour ago) and "Old" (49 hours ago).
    stint(sessionOn(track, "Running"), car, 1, 1, hours(2), std::nullopt);
    stint(sessionOn(track, "Recent"), car, 1, 1, hours(30), hours(1));

    const auto events = summary(driver)["events"];
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["event_name"], "Recent");
    EXPECT_EQ(events[1]["event_name"], "Running");
    EXPECT_EQ(events[2]["event_name"], "Old");
    const auto running = events[1]["time_ago_sec"].get<std::int64_t>();
    EXPECT_GE(running, 7200);
    EXPECT_LT(running, 7200 + 600);
}

TEST_F(DriverDetailRouteTest, WithoutATeamMemberTheTeamNameIsLeftOut)
{
    const auto track = rows.track("Monza").track_config_id;
    const auto car = rows.car("Car").car_id;
    // No team member is passed, so the stint is stored with team_member_id 0.
    stint(sessionOn(track, "Solo"), car, 2);
    const auto event = summary(driver)["events"][0];
    EXPECT_EQ(event["event_name"], "Solo");
    EXPECT_FALSE(event.contains("team_name"));
}

TEST_F(DriverDetailRouteTest, CutsEachEventAndEachGroupToWholeKilometres)
{
    const auto shortTrack = rows.track("Short", 1500).track_config_id;
    const auto car = rows.car("Car").car_id;
    stint(sessionOn(shortTrack, "One"), car, 1);
    stint(sessionOn(shortTrack, "Two"), car, 1);

    const auto detail = summary(driver);
    EXPECT_EQ(detail["events"][0]["distance_driven_km"], 1);
    EXPECT_EQ(detail["events"][1]["distance_driven_km"], 1);
    // Each event's 1.5 km is cut to 1 before the total adds them, giving 2 rather than the 3 of
    // 3.0 km cut once.
    EXPECT_EQ(detail["total_distance_driven_km"], 2);
    // The top lists sum the laps of a track and car first: 2 x 1.5 km.
    EXPECT_EQ(detail["top_tracks"][0]["distance_driven"], 3);
}

TEST_F(DriverDetailRouteTest, ATrackSumsItsCarsAndACarItsTracks)
{
    const auto monza = rows.track("Monza", 5793).track_config_id;
    const auto carA = rows.car("Car A", "car_a").car_id;
    const auto carB = rows.car("Car B", "car_b").car_id;
    const auto session = sessionOn(monza);
    stint(session, carA, 1);
    stint(session, carB, 1);

    const auto detail = summary(driver);
    ASSERT_EQ(detail["top_tracks"].size(), 1u);
    EXPECT_EQ(detail["top_tracks"][0]["track_name"], "Monza");
    // Each car's single lap of 5793 m is cut to 5 km before the track adds its cars, so the track
    // shows 10 and not 11.
    EXPECT_EQ(detail["top_tracks"][0]["distance_driven"], 10);
    ASSERT_EQ(detail["top_cars"].size(), 2u);
    EXPECT_EQ(detail["top_cars"][0]["distance_driven"], 5);
    EXPECT_EQ(detail["top_cars"][1]["distance_driven"], 5);
}

TEST_F(DriverDetailRouteTest, TopListsKeepTheFiveWithTheMostDistance)
{
    std::vector<std::int64_t> cars;
    for (int i = 0; i < 7; ++i) {
        cars.push_back(rows.car("Car " + std::to_string(i), "car_" + std::to_string(i)).car_id);
    }
    // On 1000 m tracks kilometres equal laps. The lists keep 7, 6, 5, 4 and 3 and drop the 1 and
    // the 2.
    const std::int32_t laps[] = {3, 7, 1, 6, 2, 5, 4};
    for (int i = 0; i < 7; ++i) {
        const auto track = rows.track("Track " + std::to_string(i), 1000).track_config_id;
        stint(sessionOn(track), cars[static_cast<std::size_t>(i)], laps[i]);
    }

    const auto detail = summary(driver);
    const auto names = [](const nlohmann::json& list, const char* key) {
        std::vector<std::string> out;
        for (const auto& line : list) {
            out.push_back(line[key].get<std::string>() + "=" + std::to_string(line["distance_driven"].get<int>()));
        }
        return out;
    };
    EXPECT_EQ(names(detail["top_tracks"], "track_name"),
              (std::vector<std::string>{"Track 1=7", "Track 3=6", "Track 5=5", "Track 6=4", "Track 0=3"}));
    EXPECT_EQ(names(detail["top_cars"], "car_name"),
              (std::vector<std::string>{"Car 1=7", "Car 3=6", "Car 5=5", "Car 6=4", "Car 0=3"}));
    EXPECT_EQ(detail["total_events"], 7);
    // The totals still count all seven events, 1+2+…+7 = 28 km, not only the five listed.
    EXPECT_EQ(detail["total_distance_driven_km"], 28);
}

// Laps times metres beyond 32 bits: a layout as long as its column holds.
TEST_F(DriverDetailRouteTest, SumsDistancesBeyondThirtyTwoBits)
{
    // Five laps come to 1e10 m, past what 32 bits hold, which is 10,000,000 km per event.
    const std::int32_t longest = 2000000000; // metres
    const auto track = rows.track("Long", longest).track_config_id;
    const auto car = rows.car("Car").car_id;
    stint(sessionOn(track, "One"), car, 5);
    stint(sessionOn(track, "Two"), car, 5);

    const auto detail = summary(driver);
    EXPECT_EQ(detail["events"][0]["distance_driven_km"].get<std::int64_t>(), 10000000);
    EXPECT_EQ(detail["total_distance_driven_km"].get<std::int64_t>(), 20000000);
    EXPECT_EQ(detail["total_laps"].get<std::int64_t>(), 10);
    EXPECT_EQ(detail["top_tracks"][0]["distance_driven"].get<std::int64_t>(), 20000000);
    EXPECT_EQ(detail["top_cars"][0]["distance_driven"].get<std::int64_t>(), 20000000);
}

TEST_F(DriverDetailRouteTest, StintsWithoutTheirRowsCountOnlyWhereTheirRowsAreNotNeeded)
{
    const auto track = rows.track("Monza", 2000).track_config_id;
    const auto car = rows.car("Car").car_id;
    const auto session = sessionOn(track, "Known");
    stint(session, car, 1);
    // This stint's 4 laps join the event's totals (1+4 = 5 laps, 5 × 2000 m = 10 km). The top
    // lists, where only the stint with a car row counts, show 2.
    stint(session, 999999, 4); // a car without a row: in the event, not in the top lists
    // An event on a track without a row is left out of the events list altogether.
    stint(sessionOn(999998, "No track row"), car, 9);

    const auto detail = summary(driver);
    ASSERT_EQ(detail["events"].size(), 1u);
    EXPECT_EQ(detail["events"][0]["event_name"], "Known");
    EXPECT_EQ(detail["events"][0]["total_laps"], 5);
    EXPECT_EQ(detail["events"][0]["distance_driven_km"], 10);
    EXPECT_EQ(detail["top_tracks"][0]["distance_driven"], 2);
    ASSERT_EQ(detail["top_cars"].size(), 1u);
    EXPECT_EQ(detail["top_cars"][0]["distance_driven"], 2);
}

TEST_F(DriverDetailRouteTest, ADriverWhoNeverDroveGetsZerosAndEmptyLists)
{
    const auto detail = summary(driver);
    EXPECT_EQ(detail, nlohmann::json::parse(R"({"user_id":)" + id(driver) +
                                            R"(, "total_events":0, "total_distance_driven_km":0, "total_laps":0,
                                               "total_valid_laps":0, "events":[], "top_tracks":[], "top_cars":[]})"));
    // A user id without stints still gets an answer carrying that id.
    EXPECT_EQ(summary(424242)["user_id"], 424242);
}

// Events equally recent come in event id order, and lines of the top lists
// with equal distances in id order, whatever order the rows were read in.
// Events are ordered by the time their age counts back to, so a page made a
// moment later (when two events' ages round alike) keeps its order.
TEST(DriverDetailOrderTest, EqualTimesAndDistancesComeInIdOrder)
{
    const Util::TimePoint now = Util::currentSqlTimestamp();
    // Builds an event whose latest moment is `ago` before the fixed `now`, so ages are computed
    // against one clock reading.
    const auto event = [&](std::int64_t id, std::chrono::milliseconds ago) {
        HTTP::Event made;
        made.event_id = id;
        made.event_name = "E" + std::to_string(id);
        made.latest = now - ago;
        return made;
    };
    HTTP::DriverDetail detail(1);
    // Events 9 and 7 are equally old. Event 2 is 300 ms older, so its age rounds to the same 3600
    // s, yet it sorts after both.
    detail.events = {event(9, hours(1)), event(3, hours(2)), event(2, hours(1) + std::chrono::milliseconds(300)),
                     event(7, hours(1)), event(5, std::chrono::milliseconds(0))};
    std::vector<std::string> names;
    std::vector<std::int64_t> ages;
    // at(now) gives the events ordered and with time_ago_sec counted back from `now`; the 300 ms
    // are dropped from the whole seconds.
    for (const HTTP::Event& shown : detail.at(now).events) {
        names.push_back(shown.event_name);
        ages.push_back(shown.time_ago_sec);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"E5", "E7", "E9", "E2", "E3"}));
    EXPECT_EQ(ages, (std::vector<std::int64_t>{0, 3600, 3600, 3600, 7200}));

    // Sorting puts the largest second value first and breaks ties by the third value ascending: c
    // (7), then a, d and b with 2, 3 and 4.
    std::vector<HTTP::TrackDriven> top{{"b", 5, 4}, {"a", 5, 2}, {"c", 7, 9}, {"d", 5, 3}};
    std::sort(top.begin(), top.end());
    std::vector<std::string> order;
    for (const auto& line : top) {
        order.push_back(line.display_name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"c", "a", "d", "b"}));
}

TEST_F(DriverDetailRouteTest, RefusesIdsThatAreNotNumbersAndFailsOnIdsOutOfRange)
{
    EXPECT_EQ(routeRequest("/api/ac/user/x/summary").status, 400u);
    EXPECT_EQ(routeRequest("/api/ac/user/-1/summary").status, 400u);
    // Ids are signed 64-bit, as every other id of the API.
    EXPECT_EQ(summary(2147483648)["user_id"], 2147483648);
    EXPECT_EQ(summary(9223372036854775807)["user_id"], 9223372036854775807);
    // One past the signed 64-bit maximum cannot be converted and ends in a server error, not a
    // refusal.
    EXPECT_EQ(routeRequest("/api/ac/user/9223372036854775808/summary").status, 500u);
    // Called straight with two captured values instead of the one the handler reads, it refuses
    // with 400.
    EXPECT_EQ(TestSupport::callHandler(HTTP::Router::getDriverDetail, {"1", "2"}).status, 400u);
}

} // namespace
