// The best-lap ranking of an event or a track over a list of cars: the
// reduction to one entry per driver and car, paging, gaps and colour flags.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Router.hpp"
#include "http/api/ApiTestSupport.hpp"
#include "model/JsonObjectWriter.hpp"
#include "model/TrackBestLap.hpp"
#include "support/LogCapture.hpp"

using namespace Velmora;
using Model::Session;
using TestSupport::idsOf;
using TestSupport::RecordedAnswer;
using TestSupport::routeRequest;

namespace {

// What a best lap looks like beyond its time; sectors of 0 mean a third of the time each.
struct LapShape {
    std::int32_t sector_1 = 0;
    std::int32_t sector_2 = 0;
    std::int32_t sector_3 = 0;
    std::int32_t cuts = 0;
    std::int32_t crashes = 0;
    std::int32_t car_crashes = 0;
    std::string tyre = "M";
};

LapShape sectors(std::int32_t first, std::int32_t second, std::int32_t third, std::string tyre = "M")
{
    LapShape shape;
    shape.sector_1 = first;
    shape.sector_2 = second;
    shape.sector_3 = third;
    shape.tyre = std::move(tyre);
    return shape;
}

LapShape faults(std::int32_t cuts, std::int32_t crashes, std::int32_t carCrashes)
{
    LapShape shape;
    shape.cuts = cuts;
    shape.crashes = crashes;
    shape.car_crashes = carCrashes;
    return shape;
}

// Which entries of a ranking carry the mark `flag`.
std::vector<bool> valuesOfFlag(const nlohmann::json& laps, const char* flag)
{
    std::vector<bool> set;
    for (const auto& lap : laps) {
        set.push_back(lap.contains(flag));
    }
    return set;
}

// 2024-03-05 10:00:00 UTC in microseconds; each lap stored finishes a second
// after the one before, so equal lap times rank in the order they were stored.
constexpr std::int64_t FIRST_FINISH_US = 1709632800000000;

class BestLapRoutesTest : public TestSupport::ApiTest {
protected:
    static std::string id(std::int64_t value) { return std::to_string(value); }

    // A stint of `driver` in `car` whose best lap is a new lap of `time` ms.
    std::int64_t bestLap(std::int64_t sessionId, std::int64_t driver, std::int64_t car, std::int32_t time,
                         const LapShape& shape = {})
    {
        return bestLapOf(rows.stint(sessionId, driver, car, 5).session_stint_id, time, shape);
    }

    // A new lap of `time` ms, made the best lap of the stint `stintId`.
    std::int64_t bestLapOf(std::int64_t stintId, std::int32_t time, const LapShape& shape = {})
    {
        Model::StintLap lap(0);
        lap.stint_id = stintId;
        lap.time = time;
        lap.sector_1 = shape.sector_1 != 0 ? shape.sector_1 : time / 3;
        lap.sector_2 = shape.sector_2 != 0 ? shape.sector_2 : time / 3;
        lap.sector_3 = shape.sector_3 != 0 ? shape.sector_3 : time - 2 * (time / 3);
        lap.grip = 0.97f;
        lap.tyre = shape.tyre;
        lap.cuts = shape.cuts;
        lap.crashes = shape.crashes;
        lap.car_crashes = shape.car_crashes;
        lap.max_speed = 260;
        lap.avg_speed = 170;
        lap.save(connection);
        EXPECT_GT(lap.stint_lap_id, 0);
        const Util::TimePoint finished(std::chrono::microseconds(FIRST_FINISH_US + 1000000 * lapsStored++));
        database.execute("UPDATE `stint_lap` SET finished_at='" + Util::formatSqlTimestamp(finished) +
                         "' WHERE stint_lap_id=" + id(lap.stint_lap_id));
        database.execute("UPDATE `session_stint` SET best_lap_id=" + id(lap.stint_lap_id) +
                         " WHERE session_stint_id=" + id(stintId));
        // As the writer does with a stint's new best lap: the track's ranking reads this summary.
        Model::offerTrackBestLap(connection, lap.stint_lap_id);
        return lap.stint_lap_id;
    }

    std::int64_t carOfClass(const std::string& name, const std::string& carClass)
    {
        const auto car = rows.car(name, "car_" + name);
        database.execute("UPDATE `car` SET car_class='" + carClass + "' WHERE car_id=" + id(car.car_id));
        return car.car_id;
    }

    // "/api/ac/bestlap/<scope>/cars/<cars>/page/<page>/entries/<perPage>"
    static std::string target(const std::string& scope, const std::string& cars, const std::string& page = "1",
                              const std::string& perPage = "50")
    {
        return "/api/ac/bestlap/" + scope + "/cars/" + cars + "/page/" + page + "/entries/" + perPage;
    }

    nlohmann::json ranking(const std::string& scope, const std::string& cars, const std::string& page = "1",
                           const std::string& perPage = "50")
    {
        const RecordedAnswer answer = routeRequest(target(scope, cars, page, perPage));
        EXPECT_EQ(answer.status, 200u) << answer.text();
        return answer.json()["bestlaps"];
    }

    // An event on its own track with one practice session.
    void SetUp() override
    {
        trackId = rows.track("Monza", 5793).track_config_id;
        eventId = rows.event("Cup", false, trackId).event_id;
        sessionId = rows.session(eventId, Session::PRACTICE, true).session_id;
        eventScope = "event/" + id(eventId);
    }

    std::int64_t trackId = 0;
    std::int64_t eventId = 0;
    std::int64_t sessionId = 0;
    std::string eventScope;
    std::int64_t lapsStored = 0;
};

TEST_F(BestLapRoutesTest, WritesEachEntryOnOneLineWithGapsAndOnlyTheFlagsItHolds)
{
    const auto car = rows.car("Car").car_id;
    const auto ann = rows.user("Ann").user_id;
    const auto bob = rows.user("Bob").user_id;
    const std::string tyre = "S\"oft\\";
    const auto best = bestLap(sessionId, ann, car, 90000, sectors(30000, 30000, 30000, tyre));
    const auto second = bestLap(sessionId, bob, car, 91234, sectors(30400, 30400, 30434));

    const RecordedAnswer answer = routeRequest(target(eventScope, id(car)));
    ASSERT_EQ(answer.status, 200u);
    const std::string finished = id(FIRST_FINISH_US);
    EXPECT_EQ(answer.text(),
              "{\"status\":\"success\", \"bestlaps\":{  \"laps\":[{  \"lap_id\":" + id(best) + ", \"user_id\":" +
                  id(ann) + ", \"car_id\":" + id(car) +
                  ", \"time\":90000, \"sector_1\":30000, \"sector_2\":30000, \"sector_3\":30000, \"grip\":0.97, "
                  "\"tyre\": " + Model::JsonObjectWriter::quote(tyre) +
                  ", \"max_speed\":260, \"car_best\":1, \"class_best\":1, \"sector_1_car_best\":1, "
                  "\"sector_2_car_best\":1, \"sector_3_car_best\":1, \"sector_1_class_best\":1, "
                  "\"sector_2_class_best\":1, \"sector_3_class_best\":1, \"finished_at\":" + finished +
                  "},{  \"lap_id\":" + id(second) + ", \"user_id\":" + id(bob) + ", \"car_id\":" + id(car) +
                  ", \"time\":91234, \"gap\":1234, \"gap_per\":0.0137111, \"sector_1\":30400, \"sector_2\":30400, "
                  "\"sector_3\":30434, \"grip\":0.97, \"tyre\": \"M\", \"max_speed\":260, \"finished_at\":" +
                  id(FIRST_FINISH_US + 1000000) +
                  "}], \"first\":0, \"prev\":0, \"next\":0, \"last\":0, \"page\":1, \"per_page\":50}}");
    EXPECT_EQ(answer.json()["bestlaps"]["laps"][0]["tyre"], tyre);
}

TEST_F(BestLapRoutesTest, KeepsTheFastestCleanBestLapOfEachDriverInEachCar)
{
    const auto carA = rows.car("Car A", "car_a").car_id;
    const auto carB = rows.car("Car B", "car_b").car_id;
    const auto ann = rows.user("Ann").user_id;
    const auto bob = rows.user("Bob").user_id;
    const auto cid = rows.user("Cid").user_id;
    const auto dan = rows.user("Dan").user_id;
    const auto race = rows.session(eventId, Session::RACE, true).session_id;

    bestLap(sessionId, ann, carA, 92000);
    const auto annFaster = bestLap(race, ann, carA, 91000);       // same driver and car: the faster one
    const auto annInB = bestLap(sessionId, ann, carB, 93000);     // same driver, other car: listed again
    bestLap(sessionId, bob, carA, 89000, faults(1, 0, 0)); // cut: falls back to the clean one
    const auto bobClean = bestLap(race, bob, carA, 94000);
    bestLap(sessionId, cid, carA, 88000, faults(0, 2, 0)); // crash: Cid has nothing else
    const auto danCarCrash = bestLap(sessionId, dan, carA, 95000, faults(0, 0, 3)); // contact counts
    // Equal best times of one driver and car: the lap finished first.
    const auto eve = rows.user("Eve").user_id;
    bestLap(sessionId, eve, carA, 96000);
    const auto eveEarlier = bestLap(race, eve, carA, 96000);
    database.execute("UPDATE `stint_lap` SET finished_at='2024-03-05 09:00:00' WHERE stint_lap_id=" +
                     id(eveEarlier));

    const auto all = ranking(eventScope, id(carA) + "," + id(carB));
    EXPECT_EQ(idsOf(all["laps"], "lap_id"),
              (std::vector<std::int64_t>{annFaster, annInB, bobClean, danCarCrash, eveEarlier}));

    const auto onlyB = ranking(eventScope, id(carB));
    EXPECT_EQ(idsOf(onlyB["laps"], "lap_id"), (std::vector<std::int64_t>{annInB}));
}

TEST_F(BestLapRoutesTest, PagesTheRankingWithPageZeroAsTheLastPage)
{
    const auto car = rows.car("Car").car_id;
    std::vector<std::int64_t> ranked;
    for (int i = 0; i < 7; ++i) {
        ranked.push_back(bestLap(sessionId, rows.user("Driver " + std::to_string(i)).user_id, car, 90000 + 1000 * i));
    }
    const auto ranks = [&](std::initializer_list<int> positions) {
        std::vector<std::int64_t> ids;
        for (int position : positions) {
            ids.push_back(ranked[static_cast<std::size_t>(position)]);
        }
        return ids;
    };
    const std::vector<std::int64_t> everything = ranked;
    struct Case {
        std::string page;
        std::string perPage;
        std::vector<std::int64_t> laps;
        int before; // first and prev
        int after;  // next and last
        std::int64_t pageOut;
        int perPageOut;
    };
    const Case cases[] = {
        {"1", "3", ranks({0, 1, 2}), 0, 1, 1, 3},     // first
        {"2", "3", ranks({3, 4, 5}), 1, 1, 2, 3},     // middle
        {"3", "3", ranks({6}), 1, 0, 3, 3},           // last, not full
        {"4", "3", {}, 0, 0, 4, 3},                   // beyond the last
        {"0", "3", ranks({6}), 1, 0, 3, 3},           // page 0: the last page
        {"0", "6", ranks({6}), 1, 0, 2, 6},
        {"0", "7", everything, 0, 0, 1, 7},           // page 0, everything on one page
        {"0", "1", ranks({6}), 1, 0, 7, 1},           // one entry per page
        {"2", "1", ranks({1}), 1, 1, 2, 1},
        {"0", "200", everything, 0, 0, 1, 50},        // at most 50 a page
        {"0", "99999999999", everything, 0, 0, 1, 50},
        // Every page number of 64 bits is a page; beyond the last, an empty one.
        {"2147483648", "3", {}, 0, 0, 2147483648, 3},
        {"9223372036854775807", "50", {}, 0, 0, 9223372036854775807, 50},
        // Its first entry would be at 2^64, which wraps to the first page.
        {"1152921504606846977", "16", {}, 0, 0, 1152921504606846977, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("page " + c.page + ", " + c.perPage + " per page");
        const auto page = ranking(eventScope, id(car), c.page, c.perPage);
        EXPECT_EQ(idsOf(page["laps"], "lap_id"), c.laps);
        EXPECT_EQ(page["first"], c.before);
        EXPECT_EQ(page["prev"], c.before);
        EXPECT_EQ(page["next"], c.after);
        EXPECT_EQ(page["last"], c.after);
        EXPECT_EQ(page["page"], c.pageOut);
        EXPECT_EQ(page["per_page"], c.perPageOut);
    }
}

TEST_F(BestLapRoutesTest, GapsAndFlagsDescribeTheWholeRankingNotThePage)
{
    const auto car = rows.car("Car").car_id;
    for (int i = 0; i < 4; ++i) {
        bestLap(sessionId, rows.user("Driver " + std::to_string(i)).user_id, car, 90000 + 3000 * i);
    }
    const auto page = ranking(eventScope, id(car), "2", "2");
    ASSERT_EQ(page["laps"].size(), 2u);
    EXPECT_EQ(page["laps"][0]["gap"], 6000);
    EXPECT_FLOAT_EQ(page["laps"][0]["gap_per"].get<float>(), 6000.0f / 90000.0f);
    EXPECT_EQ(page["laps"][1]["gap"], 9000);
    for (const auto& lap : page["laps"]) {
        EXPECT_FALSE(lap.contains("car_best"));
        EXPECT_FALSE(lap.contains("sector_1_car_best"));
    }
    const auto first = ranking(eventScope, id(car), "1", "2");
    EXPECT_FALSE(first["laps"][0].contains("gap"));
    EXPECT_FALSE(first["laps"][0].contains("gap_per"));
    EXPECT_EQ(first["laps"][0]["car_best"], 1);
}

TEST_F(BestLapRoutesTest, TiesGoToTheEarlierLapAndTheHigherRankedEntry)
{
    const auto car = rows.car("Car").car_id;
    const auto later = bestLap(sessionId, rows.user("Ann").user_id, car, 90000, sectors(29000, 30000, 31000));
    const auto earlier = bestLap(sessionId, rows.user("Bob").user_id, car, 90000, sectors(30000, 29000, 31000));
    const auto slower = bestLap(sessionId, rows.user("Cid").user_id, car, 95000, sectors(29000, 28000, 37000));
    // Bob's lap was stored (and is read) after Ann's, but finished before it.
    database.execute("UPDATE `stint_lap` SET finished_at='2024-03-05 09:00:00' WHERE stint_lap_id=" + id(earlier));

    const auto page = ranking(eventScope, id(car));
    const auto& laps = page["laps"];
    ASSERT_EQ(idsOf(laps, "lap_id"), (std::vector<std::int64_t>{earlier, later, slower}));
    // Equal lap times: the lap finished first ranks first and holds the car's best.
    EXPECT_EQ(laps[0]["car_best"], 1);
    EXPECT_FALSE(laps[1].contains("car_best"));
    EXPECT_EQ(laps[1]["gap"], 0);
    EXPECT_EQ(laps[1]["gap_per"], 0);
    // Equal sectors: the entry ranked higher by lap time keeps the flag.
    EXPECT_FALSE(laps[0].contains("sector_1_car_best"));
    EXPECT_EQ(laps[1]["sector_1_car_best"], 1);
    EXPECT_FALSE(laps[2].contains("sector_1_car_best"));
    EXPECT_EQ(laps[0]["sector_3_car_best"], 1);
    EXPECT_FALSE(laps[1].contains("sector_3_car_best"));
    EXPECT_EQ(laps[2]["sector_2_car_best"], 1);
    EXPECT_FALSE(laps[0].contains("sector_2_car_best"));
}

// Equal lap times finished at the same moment rank by lap id, whatever the
// order the rows are read in: here the laps are stored in the reverse order
// of their stints, and of a driver's two equal laps in one car the lower id is kept.
TEST_F(BestLapRoutesTest, EqualTimesAndFinishesRankByLapId)
{
    const auto car = rows.car("Car").car_id;
    const auto ann = rows.user("Ann").user_id;
    const auto bob = rows.user("Bob").user_id;
    const auto annFirst = rows.stint(sessionId, ann, car, 5).session_stint_id;
    const auto annSecond = rows.stint(sessionId, ann, car, 5).session_stint_id;
    const auto bobStint = rows.stint(sessionId, bob, car, 5).session_stint_id;
    const auto bobLap = bestLapOf(bobStint, 90000, sectors(30000, 29000, 31000));
    const auto annLap = bestLapOf(annSecond, 90000, sectors(30000, 29000, 31000));
    const auto annLater = bestLapOf(annFirst, 90000, sectors(30000, 29000, 31000));
    const std::string laps = id(bobLap) + "," + id(annLap) + "," + id(annLater);
    for (const char* table : {"stint_lap", "track_best_lap"}) {
        database.execute(std::string("UPDATE `") + table +
                         "` SET finished_at='2024-03-05 09:00:00' WHERE stint_lap_id IN (" + laps + ")");
    }

    for (const std::string& scope : {eventScope, "track/" + id(trackId)}) {
        SCOPED_TRACE(scope);
        const auto ranked = ranking(scope, id(car))["laps"];
        ASSERT_EQ(idsOf(ranked, "lap_id"), (std::vector<std::int64_t>{bobLap, annLap}));
        EXPECT_EQ(ranked[0]["car_best"], 1);
        EXPECT_EQ(ranked[0]["sector_2_car_best"], 1);
        EXPECT_FALSE(ranked[1].contains("car_best"));
        EXPECT_FALSE(ranked[1].contains("sector_2_car_best"));
    }
}

// A sector stored as 0 (a lost sector datagram) is not known: it is never
// marked as the best sector of its car or class, however fast the lap.
TEST_F(BestLapRoutesTest, ASectorOfZeroIsNeverMarkedBest)
{
    const auto car = rows.car("Car").car_id;
    const auto fastest = bestLap(sessionId, rows.user("Ann").user_id, car, 90000, sectors(29000, 30000, 31000));
    const auto second = bestLap(sessionId, rows.user("Bob").user_id, car, 91000, sectors(30400, 30100, 30500));
    const auto third = bestLap(sessionId, rows.user("Cid").user_id, car, 92000, sectors(30500, 30200, 31300));
    for (const char* table : {"stint_lap", "track_best_lap"}) {
        database.execute(std::string("UPDATE `") + table + "` SET sector_1=0 WHERE stint_lap_id=" + id(fastest));
        database.execute(std::string("UPDATE `") + table + "` SET sector_3=0");
    }

    for (const std::string& scope : {eventScope, "track/" + id(trackId)}) {
        SCOPED_TRACE(scope);
        const auto ranked = ranking(scope, id(car))["laps"];
        ASSERT_EQ(idsOf(ranked, "lap_id"), (std::vector<std::int64_t>{fastest, second, third}));
        EXPECT_EQ(valuesOfFlag(ranked, "sector_1_car_best"), (std::vector<bool>{false, true, false}));
        EXPECT_EQ(valuesOfFlag(ranked, "sector_1_class_best"), (std::vector<bool>{false, true, false}));
        EXPECT_EQ(valuesOfFlag(ranked, "sector_2_car_best"), (std::vector<bool>{true, false, false}));
        EXPECT_EQ(valuesOfFlag(ranked, "sector_3_car_best"), (std::vector<bool>{false, false, false}));
        EXPECT_EQ(valuesOfFlag(ranked, "sector_3_class_best"), (std::vector<bool>{false, false, false}));
    }
}

TEST_F(BestLapRoutesTest, MarksClassBestsAcrossCarsAndAClassOfOneCar)
{
    const auto gt3A = carOfClass("A", "GT3");
    const auto gt3B = carOfClass("B", "GT3");
    const auto gt4 = carOfClass("C", "GT4");
    const auto ann = rows.user("Ann").user_id;
    const auto bob = rows.user("Bob").user_id;
    bestLap(sessionId, ann, gt3A, 90000, sectors(30000, 30000, 30000));
    bestLap(sessionId, bob, gt3B, 91000, sectors(29500, 31000, 30500));
    bestLap(sessionId, ann, gt4, 99000, sectors(33000, 33000, 33000));
    bestLap(sessionId, bob, gt4, 99500, sectors(32000, 34000, 33500));

    const auto laps = ranking(eventScope, id(gt3A) + "," + id(gt3B) + "," + id(gt4))["laps"];
    ASSERT_EQ(laps.size(), 4u);
    const auto flags = [](const nlohmann::json& lap) {
        std::string set;
        for (const char* key : {"car_best", "class_best", "sector_1_car_best", "sector_2_car_best",
                                "sector_3_car_best", "sector_1_class_best", "sector_2_class_best",
                                "sector_3_class_best"}) {
            set += lap.contains(key) ? std::string(key) + " " : "";
        }
        return set;
    };
    EXPECT_EQ(flags(laps[0]), "car_best class_best sector_1_car_best sector_2_car_best sector_3_car_best "
                              "sector_2_class_best sector_3_class_best ");
    EXPECT_EQ(flags(laps[1]), "car_best sector_1_car_best sector_2_car_best sector_3_car_best "
                              "sector_1_class_best ");
    // GT4 has one car: its class flags follow that car's.
    EXPECT_EQ(flags(laps[2]), "car_best class_best sector_2_car_best sector_3_car_best sector_2_class_best "
                              "sector_3_class_best ");
    EXPECT_EQ(flags(laps[3]), "sector_1_car_best sector_1_class_best ");
}

TEST_F(BestLapRoutesTest, TrackRouteRanksEveryEventOnThatTrackConfiguration)
{
    const auto car = rows.car("Car").car_id;
    const auto secondEvent = rows.event("Second", false, trackId).event_id;
    const auto elsewhere = rows.event("Elsewhere", false, rows.track("Spa", 7004).track_config_id).event_id;
    const auto ann = bestLap(sessionId, rows.user("Ann").user_id, car, 91000);
    const auto bob = bestLap(rows.session(secondEvent).session_id, rows.user("Bob").user_id, car, 90000);
    bestLap(rows.session(elsewhere).session_id, rows.user("Cid").user_id, car, 80000);

    EXPECT_EQ(idsOf(ranking("track/" + id(trackId), id(car))["laps"], "lap_id"),
              (std::vector<std::int64_t>{bob, ann}));
    EXPECT_EQ(idsOf(ranking(eventScope, id(car))["laps"], "lap_id"), (std::vector<std::int64_t>{ann}));
}

TEST_F(BestLapRoutesTest, CarListPiecesThatAreNotNumbersAreSkippedNeverSent)
{
    const auto carA = rows.car("Car A", "car_a").car_id;
    const auto carB = rows.car("Car B", "car_b").car_id;
    const auto carC = rows.car("Car C", "car_c").car_id;
    const auto a = bestLap(sessionId, rows.user("Ann").user_id, carA, 90000);
    bestLap(sessionId, rows.user("Bob").user_id, carB, 91000);
    const auto c = bestLap(sessionId, rows.user("Cid").user_id, carC, 92000);

    EXPECT_EQ(idsOf(ranking(eventScope, id(carA) + ",x," + id(carC))["laps"], "lap_id"),
              (std::vector<std::int64_t>{a, c}));
    EXPECT_TRUE(ranking(eventScope, "x")["laps"].empty());
    const TestSupport::LogCapture log;
    EXPECT_TRUE(ranking(eventScope, "0)OR(1=1")["laps"].empty());
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.text.find("1=1"), std::string::npos) << line.text;
    }
}

TEST_F(BestLapRoutesTest, EmptyRankingsAnswerAnEmptyPage)
{
    const auto car = rows.car("Car").car_id;
    const auto emptyEvent = rows.event("Nobody drove", false, trackId).event_id;
    const auto noLaps = ranking("event/" + id(emptyEvent), id(car), "0");
    EXPECT_TRUE(noLaps["laps"].empty());
    EXPECT_EQ(noLaps["page"], 1);
    EXPECT_EQ(noLaps["next"], 0);
    EXPECT_EQ(ranking("event/" + id(emptyEvent), id(car), "5")["page"], 5);
}

TEST_F(BestLapRoutesTest, IdZeroRunsNoQuery)
{
    bestLap(sessionId, rows.user("Ann").user_id, rows.car("Car").car_id, 90000);
    const TestSupport::LogCapture log;
    const auto page = ranking("event/0", "1", "3", "10");
    EXPECT_EQ(TestSupport::statementsStartingWith(log, "SELECT"), 0u);
    EXPECT_TRUE(page["laps"].empty());
    EXPECT_EQ(page["page"], 1);
    EXPECT_EQ(page["per_page"], 10);
}

TEST_F(BestLapRoutesTest, RefusesMalformedPathsAndFailsOnNumbersOutOfRange)
{
    const struct {
        std::string target;
        unsigned status;
    } cases[] = {
        {target("event/x1", "1"), 400u},
        {target("event/-1", "1"), 400u},
        {target(eventScope, "1", "first"), 400u},
        {target(eventScope, "1", "1", ""), 400u}, // no number at all, like one that is not all digits
        // A page of no entries has no last page, and a client following "next" would never stop.
        {target(eventScope, "1", "1", "0"), 400u},
        {target(eventScope, "1", "0", "0"), 400u},
        {target("event/0", "1", "1", "00"), 400u},
        // Numbers are signed 64-bit, the car ids 32-bit.
        {target("event/2147483648", "1"), 200u},
        {target("track/9223372036854775807", "1"), 200u},
        {target("event/9223372036854775808", "1"), 500u},
        {target(eventScope, "1", "9223372036854775808"), 500u},
        {target(eventScope, "1", "1", "9223372036854775808"), 500u},
        {target(eventScope, "1,2147483648"), 500u}, // a car id out of range
        {target(eventScope, "1,,2"), 500u},          // an empty piece has no number to convert
        {target(eventScope, "2147483647", "9223372036854775807", "9223372036854775807"), 200u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(routeRequest(c.target).status, c.status) << c.target;
    }
    // The router's patterns always capture four values; the handler checks anyway.
    EXPECT_EQ(TestSupport::callHandler(HTTP::Router::getBestlapFromTrackAndCars, {"1", "1", "1"}).status, 400u);
}

} // namespace
