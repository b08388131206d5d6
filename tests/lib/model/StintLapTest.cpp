/*
 * Checks that Model::StintLap saves twelve columns besides its key, reads them back with NULLs as
 * zeros, and prints JSON. lap() sets every field, including finished_at, yet the stored
 * finished_at stays NULL after the first save. A value another writer puts there survives later
 * saves, so save never writes that column. Grip keeps six significant digits both in the row and
 * in JSON, where the tyre and finished_at are written as quoted strings.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/StintLap.hpp"
#include "RecordTestSupport.hpp"

using namespace Velmora;
using Model::StintLap;
using TestSupport::at;

namespace {

class StintLapTest : public TestSupport::RecordTest {};

// The grip has more digits than are stored, to show rounding, and the tyre holds a quote and a
// backslash to test escaping both in SQL and in JSON.
StintLap lap()
{
    StintLap l;
    l.stint_id = 21;
    l.sector_1 = 30100;
    l.sector_2 = 31200;
    l.sector_3 = 29300;
    l.grip = 0.987654321f;
    l.tyre = "S\"M\\";
    l.time = 90600;
    l.cuts = 1;
    l.crashes = 2;
    l.car_crashes = 1;
    l.max_speed = 251;
    l.avg_speed = 163;
    l.finished_at = at(1700000000, 5);
    return l;
}

} // namespace

TEST_F(StintLapTest, SavesTwelveColumnsAndRefreshesThemBack)
{
    StintLap l = lap();
    l.save(connection);
    ASSERT_GT(l.stint_lap_id, 0);
    // IFNULL keeps finished_at's slot visible as NULL; CONCAT_WS alone would skip it. Grip
    // 0.987654321 is stored as 0.987654.
    EXPECT_EQ(scalar("SELECT CONCAT_WS('|', stint_id, sector_1, sector_2, sector_3, grip, tyre, time, cuts, crashes, "
                     "car_crashes, max_speed, avg_speed, IFNULL(finished_at, 'NULL')) FROM `stint_lap`"),
              "21|30100|31200|29300|0.987654|S\"M\\|90600|1|2|1|251|163|NULL");

    StintLap reloaded;
    reloaded.stint_lap_id = l.stint_lap_id;
    reloaded.refresh(connection);
    EXPECT_EQ(reloaded.tyre, l.tyre);
    // Compared to the rounded value, because the row holds only six significant digits.
    EXPECT_EQ(reloaded.grip, 0.987654f);
    EXPECT_EQ(reloaded.time, 90600);
    EXPECT_EQ(reloaded.finished_at, Util::TimePoint{}); // NULL until stamped

    l.time = 90500;
    l.save(connection);
    // A count of 1 and the new time show the second save updated the row in place.
    EXPECT_EQ(scalar("SELECT CONCAT_WS('|', COUNT(*), MAX(time)) FROM `stint_lap`"), "1|90500");
}

TEST_F(StintLapTest, SaveNeverChangesTheStoredFinishTime)
{
    StintLap l = lap();
    l.save(connection);
    // Sets finished_at outside the model, as another writer would.
    database.execute("UPDATE `stint_lap` SET finished_at='2024-03-03 12:00:00.000001'");
    l.finished_at = at(1);
    l.cuts = 0;
    l.save(connection);
    EXPECT_EQ(scalar("SELECT CONCAT_WS('|', cuts, finished_at) FROM `stint_lap`"), "0|2024-03-03 12:00:00.000001");

    StintLap reloaded;
    reloaded.stint_lap_id = l.stint_lap_id;
    reloaded.refresh(connection);
    // 2024-03-03 12:00:00 UTC is 1709467200 seconds, and the stored microsecond adds the 1.
    EXPECT_EQ(reloaded.finished_at, at(1709467200, 1));
}

TEST_F(StintLapTest, RefreshReadsNullsAsZero)
{
    // Only the key, stint_id and tyre are given; every other column stays NULL or takes its
    // default.
    database.execute("INSERT INTO `stint_lap` (stint_lap_id, stint_id, tyre) VALUES (1, 21, 'H')");
    StintLap l = lap();
    l.stint_lap_id = 1;
    l.refresh(connection);
    // The numbers come back as 0, and finished_at as the quoted "0" of a zero time.
    EXPECT_EQ(l.toString(), "{\n  \"stint_lap_id\": 1\n, \"stint_id\": 21\n, \"sector_1\": 0\n, \"sector_2\": 0\n"
                            ", \"sector_3\": 0\n, \"grip\": 0\n, \"tyre\": \"H\"\n, \"time\": 0\n, \"cuts\": 0\n"
                            ", \"crashes\": 0\n, \"car_crashes\": 0\n, \"max_speed\": 0\n, \"avg_speed\": 0\n"
                            ", \"finished_at\": \"0\"\n}\n");
}

TEST(StintLapJsonTest, QuotesTheTyreAndTheFinishTime)
{
    StintLap l = lap();
    l.stint_lap_id = 33;
    const std::string text = l.toString();
    EXPECT_EQ(text, "{\n"
                    "  \"stint_lap_id\": 33\n"
                    ", \"stint_id\": 21\n"
                    ", \"sector_1\": 30100\n"
                    ", \"sector_2\": 31200\n"
                    ", \"sector_3\": 29300\n"
                    ", \"grip\": 0.987654\n"
                    ", \"tyre\": \"S\\\"M\\\\\"\n"
                    ", \"time\": 90600\n"
                    ", \"cuts\": 1\n"
                    ", \"crashes\": 2\n"
                    ", \"car_crashes\": 1\n"
                    ", \"max_speed\": 251\n"
                    ", \"avg_speed\": 163\n"
                    ", \"finished_at\": \"1700000000000005\"\n"
                    "}\n");
    const auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json["tyre"], l.tyre);
    EXPECT_EQ(json["finished_at"], "1700000000000005");
}
