// The result routes through the server's cache of built answers: a kept
// answer is the built one byte for byte, every kind of write the writer makes
// shows in the next answer, and the driver page's ages stay current.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ResultCache.hpp"
#include "ResultTestSupport.hpp"
#include "model/TrackBestLap.hpp"
#include "results/BestLap.hpp"
#include "results/QualiStandingResultEntry.hpp"
#include "results/RaceLapResultEntry.hpp"
#include "results/RaceStandingResultEntry.hpp"
#include "results/SectorResult.hpp"
#include "results/StintResultEntry.hpp"

using namespace Velmora;
using HTTP::ResultCache;
using TestSupport::LapRow;
using TestSupport::RecordedAnswer;
using TestSupport::routeRequest;

namespace {

// Each test gets a fresh fixture and so its own empty ResultCache, so the hit and miss counts read
// from it come only from that test's requests.
class ResultCacheRoutesTest : public TestSupport::ResultTest {
protected:
    // Track, event and race are made in this order because each row takes the id of the one before
    // it. Ann's stint id is kept so that later writes can add laps to it, and the team session
    // with Cid in the red team gives the team routes rows to show.
    void SetUp() override
    {
        const auto& c = cast();
        track = rows.track("Spa", 7000).track_config_id;
        event = rows.event("Cup", false, track).event_id;
        race = rows.session(event).session_id;
        annStint = stint(race, c.ann, c.carA, {{90000}, {91000, 1}, {89500}}).id;
        stint(race, c.bob, c.carB, {{92000}, {88000}});
        team = teamSession();
        stint(team.session, c.cid, c.carA, {{93000}, {94000}}, rows.member(team.red, c.cid).team_member_id);
    }

    // Returns a copy, so a snapshot taken before a request can be compared with the counts after
    // it.
    ResultCache::Stats stats() { return cache.stats(); }
    // Through the route as a server answers it, with this test's cache.
    RecordedAnswer request(const std::string& target) { return routeRequest(target, cache); }

    // The two car ids joined by a comma, as the best-lap paths take them.
    std::string cars() { return id(cast().carA) + "," + id(cast().carB); }
    std::string eventBestLaps()
    {
        // Page 1 of ten entries: bestLapsBuilt(false, 1, 10) must fetch with the same numbers for
        // the two answers to match.
        return "/api/ac/bestlap/event/" + id(event) + "/cars/" + cars() + "/page/1/entries/10";
    }
    std::string trackBestLaps()
    {
        // Page 0 with one entry per page, matched by bestLapsBuilt(true, 0, 1).
        return "/api/ac/bestlap/track/" + id(track) + "/cars/" + cars() + "/page/0/entries/1";
    }

    // The answer's whole text as the route builds it without a cache.
    std::string envelope(const std::string& key, const std::string& json)
    {
        return "{\"status\":\"success\", \"" + key + "\":" + json + "}";
    }
    // ofTrack picks the track query or the event query, and perPage is passed both to the
    // constructor and to the fetch.
    std::string bestLapsBuilt(bool ofTrack, std::uint64_t page, std::uint64_t perPage)
    {
        HTTP::BestLap bestLap(perPage);
        const std::vector<std::int64_t> carIds{cast().carA, cast().carB};
        if (ofTrack) {
            bestLap.fetchFromTrackAndCars(connection, track, carIds, page, perPage);
        } else {
            bestLap.fetchFromEventAndCars(connection, event, carIds, page, perPage);
        }
        return envelope("bestlaps", bestLap.toString());
    }

    // The race's table of this kind, by driver, built without the cache.
    template <typename Entry>
    std::string standings()
    {
        // The false flag asks for the table by driver; the team race route is built with true
        // instead.
        return HTTP::StandingResult<Entry>::build(connection, race, false);
    }

    // Each cached route with what it answers when built without the cache.
    struct Route {
        std::string target;
        std::function<std::string()> built;
    };
    // The lambdas capture this by reference and query the database only when called, so after a
    // write built() gives the answer for the current rows; the routes must not be used once the
    // fixture is gone.
    std::vector<Route> routes()
    {
        using namespace HTTP;
        const auto& c = cast();
        return {
            {sessionRoute(race, "race/result/standings"),
             [&] { return envelope("standings", standings<RaceStandingResultEntry>()); }},
            {sessionRoute(team.session, "race/result/standings"),
             [&] {
                 return envelope("standings",
                                 StandingResult<RaceStandingResultEntry>::build(connection, team.session, true));
             }},
            {sessionRoute(race, "qualifying/result/standings"),
             [&] { return envelope("standings", standings<QualiStandingResultEntry>()); }},
            {sessionRoute(race, "practice/result/standings"),
             [&] { return envelope("standings", standings<QualiStandingResultEntry>()); }},
            {sessionRoute(race, "race/result/laps"),
             [&] { return envelope("laps", StandingResult<RaceLapResultEntry>::build(connection, race, false)); }},
            {sessionRoute(race, "result/sectors"),
             [&] { return envelope("sectors", SectorResult::buildNonTeamSectors(connection, race)); }},
            {sessionRoute(race, "result/stints/user/" + id(c.ann) + "/car/" + id(c.carA)),
             [&] { return envelope("stints", StintResultEntry::build(connection, race, c.ann, c.carA)); }},
            {sessionRoute(team.session, "result/stints/team/" + id(team.red)),
             [&] { return envelope("stints", StintResultEntry::build(connection, team.session, team.red)); }},
            {eventBestLaps(), [&] { return bestLapsBuilt(false, 1, 10); }},
            {trackBestLaps(), [&] { return bestLapsBuilt(true, 0, 1); }},
        };
    }

    // Zero until SetUp fills them from the rows it creates.
    std::int64_t track = 0, event = 0, race = 0, annStint = 0;
    TeamSession team{};
    ResultCache cache;
};

} // namespace

// The first request of each route stores its answer. The second must count as one hit and no miss
// and return the same status, compressed body and headers, and its text must equal what the route
// builds with no cache at all.
TEST_F(ResultCacheRoutesTest, AKeptAnswerIsTheBuiltAnswerByteForByte)
{
    for (const Route& route : routes()) {
        const RecordedAnswer first = request(route.target);
        const ResultCache::Stats before = stats();
        const RecordedAnswer kept = request(route.target);
        EXPECT_EQ(stats().hits, before.hits + 1) << route.target;
        EXPECT_EQ(stats().misses, before.misses) << route.target;
        EXPECT_EQ(kept.status, 200u) << route.target;
        EXPECT_EQ(kept.body, first.body) << route.target; // the compressed bytes
        EXPECT_EQ(kept.headers, first.headers) << route.target;
        EXPECT_EQ(kept.text(), route.built()) << route.target;
    }
}

// Every write comes after all routes have been answered once, so each write is checked against a
// kept answer; a route that kept serving its answer from before the write would no longer equal
// built().
TEST_F(ResultCacheRoutesTest, EachWriteOfTheWriterShowsInTheNextAnswer)
{
    const auto& c = cast();
    const struct {
        const char* write;
        std::function<void()> apply;
    } writes[] = {
        {"a new lap of Ann's (not a best lap)",
         [&] {
             lap(annStint, LapRow(99000));
             database.execute("UPDATE `session_stint` SET laps=laps+1, valid_laps=valid_laps+1 WHERE "
                              "session_stint_id=" + id(annStint));
         }},
        {"a new best lap of Ann's, offered to the track's summary",
         [&] {
             // The new lap's id is needed both for best_lap_id and for the offer to the track
             // summary.
             const auto lapId = lap(annStint, LapRow(85000));
             database.execute("UPDATE `session_stint` SET laps=laps+1, valid_laps=valid_laps+1, best_lap_id=" +
                              id(lapId) + " WHERE session_stint_id=" + id(annStint));
             Model::offerTrackBestLap(connection, lapId);
         }},
        {"a new stint of Cid's with laps", [&] { stint(race, c.cid, c.carA, {{87000}}); }},
        {"a new stint of Dan's in the team race",
         [&] { stint(team.session, c.dan, c.carA, {{86000}}, rows.member(team.red, c.dan).team_member_id); }},
        {"car B's class changes",
         [&] { database.execute("UPDATE `car` SET car_class='GT4' WHERE car_id=" + id(c.carB)); }},
    };
    // Writes run in turn on the rows left by the ones before, and the routes are requested again
    // before each write so the cache holds the newest answers.
    for (const auto& write : writes) {
        for (const Route& route : routes()) {
            request(route.target); // kept
        }
        write.apply();
        for (const Route& route : routes()) {
            EXPECT_EQ(request(route.target).text(), route.built()) << write.write << ": " << route.target;
        }
    }
}

// Ann's stints are set to have ended an hour ago, so the first age is at least 3600 seconds. The
// second request, more than a second later, must be a hit yet show an age at least one second
// larger, while everything else in the answer stays the same.
TEST_F(ResultCacheRoutesTest, TheDriverPageCountsItsAgesForEachAnswer)
{
    const auto& c = cast();
    database.execute("UPDATE `session_stint` SET started_at = UTC_TIMESTAMP(6) - INTERVAL 2 HOUR, "
                     "finished_at = UTC_TIMESTAMP(6) - INTERVAL 1 HOUR WHERE user_id=" + id(c.ann));
    const std::string target = "/api/ac/user/" + id(c.ann) + "/summary";
    const auto ageOf = [](const RecordedAnswer& answer) {
        return answer.json()["driver"]["events"][0]["time_ago_sec"].get<std::int64_t>();
    };
    const RecordedAnswer first = request(target);
    const std::int64_t firstAge = ageOf(first);
    EXPECT_GE(firstAge, 3600);
    // More than 1000 ms, so an age counted in whole seconds has moved on by at least one.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));

    const ResultCache::Stats before = stats();
    const RecordedAnswer later = request(target);
    EXPECT_EQ(stats().hits, before.hits + 1);
    EXPECT_GE(ageOf(later), firstAge + 1);
    nlohmann::json firstJson = first.json();
    nlohmann::json laterJson = later.json();
    // The age is expected to differ, so it is taken out before the rest is compared.
    firstJson["driver"]["events"][0].erase("time_ago_sec");
    laterJson["driver"]["events"][0].erase("time_ago_sec");
    EXPECT_EQ(laterJson, firstJson);

    // A stint that ends moves the age back to its end.
    database.execute("UPDATE `session_stint` SET finished_at = UTC_TIMESTAMP(6) WHERE session_stint_id=" +
                     id(annStint));
    // Under 60 seconds, far below the first age of over 3600, so the new end time was read rather
    // than an age kept from before.
    EXPECT_LT(ageOf(request(target)), 60);
}
