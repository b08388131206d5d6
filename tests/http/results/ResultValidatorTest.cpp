// The validators of the kept result answers against each kind of write the
// writer makes: each write moves the validator of every answer that shows it,
// and leaves the others alone (so those stay kept).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ResultTestSupport.hpp"
#include "model/TrackBestLap.hpp"
#include "results/ResultValidator.hpp"

using namespace Velmora;
using TestSupport::LapRow;
namespace Validator = HTTP::ResultValidator;

namespace {

// The validators of one answer of each family over one race of Ann and Bob in car A.
struct Validators {
    std::string session, eventBestLaps, trackBestLaps, driver;
};

class ResultValidatorTest : public TestSupport::ResultTest {
protected:
    void SetUp() override
    {
        track = rows.track("Spa", 7000).track_config_id;
        event = rows.event("Cup", false, track).event_id;
        race = rows.session(event).session_id;
        const auto& c = cast();
        annStint = stint(race, c.ann, c.carA, {{90000}, {91000}}).id;
        bobStint = stint(race, c.bob, c.carA, {{92000}}).id;
    }

    Validators read()
    {
        const std::vector<std::int64_t> cars{cast().carA, cast().carB};
        return {Validator::ofSession(connection, race), Validator::ofEventBestLaps(connection, event, cars),
                Validator::ofTrackBestLaps(connection, track, cars), Validator::ofDriver(connection, cast().ann)};
    }

    // A stint's new best lap as the writer stores it: the lap's row, the
    // stint's counters and best lap, then the offer to the track's summary.
    std::int64_t writerBestLap(std::int64_t stintId, std::int32_t time)
    {
        const std::int64_t lapId = lap(stintId, LapRow(time));
        database.execute("UPDATE `session_stint` SET laps=laps+1, valid_laps=valid_laps+1, best_lap_id=" + id(lapId) +
                         " WHERE session_stint_id=" + id(stintId));
        Model::offerTrackBestLap(connection, lapId);
        return lapId;
    }

    std::int64_t track = 0, event = 0, race = 0, annStint = 0, bobStint = 0;
};

} // namespace

TEST_F(ResultValidatorTest, EachWriteMovesTheValidatorsOfTheAnswersThatShowIt)
{
    const struct {
        const char* write;
        std::function<void()> apply;
        bool session, eventBestLaps, trackBestLaps, driver;
    } cases[] = {
        {"a slower lap of Ann's",
         [&] {
             lap(annStint, LapRow(95000));
             database.execute("UPDATE `session_stint` SET laps=laps+1, valid_laps=valid_laps+1 "
                              "WHERE session_stint_id=" + id(annStint));
         },
         true, true, false, true},
        {"a cut lap of Bob's (the sum of laps moves, nothing else)",
         [&] {
             lap(bobStint, LapRow(85000, 1));
             database.execute("UPDATE `session_stint` SET laps=laps+1 WHERE session_stint_id=" + id(bobStint));
         },
         true, true, false, false},
        {"a new best lap of Ann's", [&] { writerBestLap(annStint, 89000); }, true, true, true, true},
        {"a new stint of Ann's without laps", [&] { rows.stint(race, cast().ann, cast().carB); }, true, true, false,
         true},
        {"Ann's stint ends (its finish time)",
         [&] {
             database.execute("UPDATE `session_stint` SET finished_at='2030-01-01 10:00:00' "
                              "WHERE session_stint_id=" + id(annStint));
         },
         false, false, false, true},
        {"the session finishes",
         [&] {
             database.execute("UPDATE `session` SET is_finished=1, last_activity=last_activity + INTERVAL 1 SECOND "
                              "WHERE session_id=" + id(race));
         },
         true, false, false, false},
        {"car A's class changes",
         [&] { database.execute("UPDATE `car` SET car_class='GT4' WHERE car_id=" + id(cast().carA)); }, false, true,
         true, false},
        {"car A's display name changes",
         [&] { database.execute("UPDATE `car` SET display_name='A evo' WHERE car_id=" + id(cast().carA)); }, false,
         false, false, true},
        {"the layout's length changes",
         [&] { database.execute("UPDATE `track_config` SET length=7004 WHERE track_config_id=" + id(track)); }, false,
         false, false, true},
        {"a lap of a car not listed (car C) on the layout",
         [&] {
             const auto other = rows.stint(race, cast().cid, cast().carC).session_stint_id;
             writerBestLap(other, 80000);
         },
         true, true, false, false},
        {"a lap in another session of another event",
         [&] {
             const auto elsewhere = rows.session(rows.event("Other", false, track).event_id).session_id;
             stint(elsewhere, cast().bob, cast().carB, {{99000}});
         },
         false, false, true, false},
    };
    for (const auto& c : cases) {
        const Validators before = read();
        c.apply();
        const Validators after = read();
        EXPECT_EQ(before.session != after.session, c.session) << c.write;
        EXPECT_EQ(before.eventBestLaps != after.eventBestLaps, c.eventBestLaps) << c.write;
        EXPECT_EQ(before.trackBestLaps != after.trackBestLaps, c.trackBestLaps) << c.write;
        EXPECT_EQ(before.driver != after.driver, c.driver) << c.write;
    }
}

// On a cluster, ids from different nodes interleave: a driver's new best lap
// may have a lower id than the newest lap of the layout, so the summary's
// largest lap id stays the same. The validator still moves.
TEST_F(ResultValidatorTest, TheTrackValidatorMovesWhenANewBestLapHasALowerIdThanTheNewest)
{
    const auto& c = cast();
    database.execute("ALTER TABLE `stint_lap` AUTO_INCREMENT=1000");
    writerBestLap(bobStint, 88000); // Bob's best lap: id 1000, the newest of the layout
    const std::string before = read().trackBestLaps;
    ASSERT_EQ(scalar("SELECT MAX(stint_lap_id) FROM track_best_lap"), "1000");

    const std::int64_t lapId = lap(annStint, LapRow(87000)); // as another node numbers it
    database.execute("UPDATE `stint_lap` SET stint_lap_id=500 WHERE stint_lap_id=" + id(lapId));
    database.execute("UPDATE `session_stint` SET laps=laps+1, valid_laps=valid_laps+1, best_lap_id=500 "
                     "WHERE session_stint_id=" + id(annStint));
    Model::offerTrackBestLap(connection, 500);
    ASSERT_EQ(scalar("SELECT stint_lap_id FROM track_best_lap WHERE user_id=" + id(c.ann)), "500");
    ASSERT_EQ(scalar("SELECT MAX(stint_lap_id) FROM track_best_lap"), "1000");

    EXPECT_NE(read().trackBestLaps, before);
}
