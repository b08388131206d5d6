// The summary behind a track's best-lap ranking: what an offered lap changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "db/Statement.hpp"
#include "model/TrackBestLap.hpp"
#include "RecordTestSupport.hpp"
#include "support/PositionalReading.hpp"
#include "support/RecordFixtures.hpp"

using namespace Velmora;

namespace {

class TrackBestLapTest : public TestSupport::RecordTest {
protected:
    struct Lap {
        std::int32_t time = 90000;
        int finishedSecond = 0; // seconds after 10:00:00
        std::int32_t cuts = 0;
        std::int32_t crashes = 0;
        bool stintBest = true; // the stint takes it as its best lap
    };

    // A new stint of `driver` in `car` in `sessionId` with one lap of that shape, offered to the summary.
    std::int64_t offer(std::int64_t sessionId, std::int64_t driver, std::int64_t car, const Lap& shape)
    {
        const auto stint = rows.stint(sessionId, driver, car, 1);
        const auto lap = rows.lap(stint.session_stint_id, shape.time);
        const std::string id = std::to_string(lap.stint_lap_id);
        database.execute("UPDATE `stint_lap` SET cuts=" + std::to_string(shape.cuts) +
                         ", crashes=" + std::to_string(shape.crashes) + ", finished_at='2024-03-05 10:00:" +
                         (shape.finishedSecond < 10 ? "0" : "") + std::to_string(shape.finishedSecond) +
                         "' WHERE stint_lap_id=" + id);
        if (shape.stintBest) {
            database.execute("UPDATE `session_stint` SET best_lap_id=" + id +
                             " WHERE session_stint_id=" + std::to_string(stint.session_stint_id));
        }
        Model::offerTrackBestLap(connection, lap.stint_lap_id);
        return lap.stint_lap_id;
    }

    // "track|car|driver|lap|time|sectors|tyre|finished" of every summary row, in key order.
    std::vector<std::string> summary()
    {
        std::vector<std::string> out;
        const DB::Statement query(
            "SELECT CONCAT_WS('|', track_config_id, car_id, user_id, stint_lap_id, time, sector_1, sector_2, "
            "sector_3, tyre, finished_at) FROM `track_best_lap` ORDER BY track_config_id, car_id, user_id");
        for (const TestSupport::RawRow& row : TestSupport::rawRows(query, connection, 1)) {
            out.push_back(row.text(0, false));
        }
        return out;
    }

    // The lap the summary holds for that track, car and driver; 0 for none.
    std::int64_t heldLap(std::int64_t track, std::int64_t car, std::int64_t driver)
    {
        const std::string held = scalar("SELECT COALESCE(MAX(stint_lap_id), 0) FROM `track_best_lap` WHERE "
                                        "track_config_id=" + std::to_string(track) + " AND car_id=" +
                                        std::to_string(car) + " AND user_id=" + std::to_string(driver));
        return std::stoll(held);
    }

    void SetUp() override
    {
        trackA = rows.track("Monza").track_config_id;
        trackB = rows.track("Spa").track_config_id;
        sessionA = rows.session(rows.event("Cup", false, trackA).event_id).session_id;
        sessionA2 = rows.session(rows.event("Second cup", false, trackA).event_id).session_id;
        sessionB = rows.session(rows.event("Elsewhere", false, trackB).event_id).session_id;
        carX = rows.car("Car X", "car_x").car_id;
        carY = rows.car("Car Y", "car_y").car_id;
        ann = rows.user("Ann").user_id;
        bob = rows.user("Bob").user_id;
    }

    TestSupport::RecordFixtures rows{connection};
    std::int64_t trackA = 0, trackB = 0, sessionA = 0, sessionA2 = 0, sessionB = 0;
    std::int64_t carX = 0, carY = 0, ann = 0, bob = 0;
};

std::string key(std::int64_t track, std::int64_t car, std::int64_t driver)
{
    return std::to_string(track) + "|" + std::to_string(car) + "|" + std::to_string(driver);
}

} // namespace

// One driver and car on one track, lap after lap: which lap the summary holds after each.
TEST_F(TrackBestLapTest, KeepsTheFastestCleanStintBestLapOfTheTrack)
{
    struct Step {
        const char* name;
        Lap lap;
        int heldStep; // the step whose lap the summary holds afterwards
    };
    const Step steps[] = {
        {"the first clean best lap", {90000, 10}, 0},
        {"slower, in another event on the track", {91000, 11}, 0},
        {"faster with a cut", {89000, 12, 1, 0}, 0},
        {"faster with a crash", {89000, 13, 0, 1}, 0},
        {"faster but not its stint's best lap", {89000, 14, 0, 0, false}, 0},
        {"faster and clean", {89800, 20}, 5},
        {"as fast, finished earlier", {89800, 15}, 6},
        {"as fast, finished later", {89800, 30}, 6},
    };
    std::vector<std::int64_t> laps;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        laps.push_back(offer(i % 2 == 0 ? sessionA : sessionA2, ann, carX, s.lap));
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM `track_best_lap`"), "1") << s.name;
        EXPECT_EQ(heldLap(trackA, carX, ann), laps[static_cast<std::size_t>(s.heldStep)]) << s.name;
    }
    // The held lap's own columns, as the ranking shows them.
    EXPECT_EQ(summary(), std::vector<std::string>{key(trackA, carX, ann) + "|" + std::to_string(laps[6]) +
                                                  "|89800|29933|29933|29934|M|2024-03-05 10:00:15.000000"});
    // Offered again (a lap's transaction run again): nothing changes.
    Model::offerTrackBestLap(connection, laps[5]);
    Model::offerTrackBestLap(connection, laps[6]);
    EXPECT_EQ(heldLap(trackA, carX, ann), laps[6]);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM `track_best_lap`"), "1");
}

TEST_F(TrackBestLapTest, EachTrackCarAndDriverHasARowOfItsOwn)
{
    const auto annX = offer(sessionA, ann, carX, {90000, 1});
    const auto annY = offer(sessionA, ann, carY, {95000, 2});
    const auto bobX = offer(sessionA2, bob, carX, {99000, 3});
    const auto annXElsewhere = offer(sessionB, ann, carX, {80000, 4});
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM `track_best_lap`"), "4");
    EXPECT_EQ(heldLap(trackA, carX, ann), annX);
    EXPECT_EQ(heldLap(trackA, carY, ann), annY);
    EXPECT_EQ(heldLap(trackA, carX, bob), bobX);
    EXPECT_EQ(heldLap(trackB, carX, ann), annXElsewhere);
}

// A lap without a time is no best lap: it is never offered into the summary,
// and a summary row without one (filled from such a best lap that an older
// writer stored) gives way to the first best lap offered after it.
TEST_F(TrackBestLapTest, ALapWithoutATimeIsNoBestLap)
{
    struct Case {
        const char* name;
        const char* storedTime; // of the row already in the summary
        std::int64_t driver;
    };
    const Case cases[] = {{"a row of time 0", "0", ann}, {"a row without a time", "NULL", bob}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto untimed = offer(sessionA, c.driver, carX, {0, 1});
        EXPECT_EQ(heldLap(trackA, carX, c.driver), 0) << "a lap of time 0 is never offered";
        database.execute("INSERT INTO `track_best_lap` (track_config_id, car_id, user_id, stint_lap_id, time, tyre) "
                         "VALUES (" + std::to_string(trackA) + ", " + std::to_string(carX) + ", " +
                         std::to_string(c.driver) + ", " + std::to_string(untimed) + ", " + c.storedTime + ", 'M')");
        const auto slow = offer(sessionA, c.driver, carX, {99000, 2});
        EXPECT_EQ(heldLap(trackA, carX, c.driver), slow);
        offer(sessionA, c.driver, carX, {0, 3});
        EXPECT_EQ(heldLap(trackA, carX, c.driver), slow);
    }
}
