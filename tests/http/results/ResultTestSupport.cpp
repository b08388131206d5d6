/*
 * Stores rows for the result-route tests and checks JSON lists against expected numbers. stint()
 * stores each lap row through lap(), then counts completed laps, valid laps and the first fastest
 * valid lap, writes them to the stint row and offers that lap to the track summary. lap() advances
 * a per-fixture counter for each timed lap, so finish times follow storing order. cast() stores
 * its drivers and cars on the first call and returns the same ids afterwards.
 */
#include "ResultTestSupport.hpp"

#include <chrono>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/Statement.hpp"
#include "model/TrackBestLap.hpp"

namespace Velmora::TestSupport {

Util::TimePoint lapFinish(int lap)
{
    // The 250 ms keep the finish off a whole second; lap 3, for example, finishes 3.25 s after
    // FIRST_LAP_FINISH.
    return Util::TimePoint(std::chrono::seconds(FIRST_LAP_FINISH + lap) + std::chrono::milliseconds(250));
}

std::int64_t ResultTest::lap(std::int64_t stintId, const LapRow& row)
{
    const std::int32_t time = row.time.value_or(0);
    // The remainder goes to the third sector so the three always sum to the time: 90001 gives
    // 30000, 30000, 30001. A lap without a time gets three zero sectors.
    const auto sectors = row.sectors.value_or(std::array<std::int32_t, 3>{time / 3, time / 3, time - 2 * (time / 3)});
    DB::Statement insert("INSERT INTO `stint_lap` (stint_id, sector_1, sector_2, sector_3, grip, tyre, time, cuts, "
                         "crashes, car_crashes, max_speed, avg_speed, finished_at) VALUES (");
    insert.bind(stintId).append(",").bind(std::int64_t{sectors[0]}).append(",").bind(std::int64_t{sectors[1]});
    insert.append(",").bind(std::int64_t{sectors[2]}).append(", 0.97, 'M', ");
    if (row.time) {
        insert.bind(std::int64_t{*row.time}).append(",");
    } else {
        insert.append("NULL,");
    }
    insert.bind(std::int64_t{row.cuts}).append(",").bind(std::int64_t{row.crashes}).append(",");
    insert.bind(std::int64_t{row.carCrashes}).append(", 250, 160, ");
    // Only timed laps take a finish and advance the counter, so an in-progress lap leaves later
    // finishes one second apart.
    if (row.time) {
        insert.bind(lapFinish(++finishedLaps_)).append(")");
    } else {
        insert.append("NULL)");
    }
    insert.execute(connection);
    return connection.lastInsertId();
}

StoredStint ResultTest::stint(std::int64_t sessionId, std::int64_t userId, std::int64_t carId,
                              const std::vector<LapRow>& laps, std::int64_t teamMemberId)
{
    StoredStint stored{rows.stint(sessionId, userId, carId, 0).session_stint_id, {}};
    int completed = 0;
    int valid = 0;
    std::optional<std::pair<std::int32_t, std::int64_t>> best; // time and lap id
    for (const LapRow& row : laps) {
        stored.lapIds.push_back(lap(stored.id, row));
        if (!row.time) {
            continue;
        }
        ++completed;
        // A zero time counts as completed but never as valid, and the strict comparison keeps the
        // earlier lap on a tie.
        if (*row.time != 0 && row.cuts == 0 && row.crashes == 0) {
            ++valid;
            if (!best || *row.time < best->first) {
                best = {{*row.time, stored.lapIds.back()}};
            }
        }
    }
    // The best lap is NULL when no lap was valid, and the team member is NULL when the id is 0.
    database.execute(fmt::format("UPDATE `session_stint` SET laps={}, valid_laps={}, best_lap_id={}, "
                                 "team_member_id={} WHERE session_stint_id={}",
                                 completed, valid, best ? id(best->second) : "NULL",
                                 teamMemberId != 0 ? id(teamMemberId) : "NULL", stored.id));
    // The writer offers a stint's new best lap to the track's summary; so do the rows here.
    if (best) {
        Model::offerTrackBestLap(connection, best->second);
    }
    return stored;
}

const ResultTest::Cast& ResultTest::cast()
{
    // Building the cast once keeps the ids stable across calls.
    if (!cast_) {
        cast_ = Cast{rows.user("Ann").user_id, rows.user("Bob").user_id, rows.user("Cid").user_id,
                     rows.user("Dan").user_id,  rows.user("Eve").user_id, rows.car("A").car_id,
                     rows.car("BB").car_id,     rows.car("CCC").car_id};
    }
    return *cast_;
}

std::int64_t ResultTest::driverSession(Model::Session::SESSION_TYPE type)
{
    return rows.session(rows.event("Cup").event_id, type).session_id;
}

ResultTest::TeamSession ResultTest::teamSession(Model::Session::SESSION_TYPE type)
{
    const std::int64_t event = rows.event("Team cup", true).event_id;
    return TeamSession{event, rows.session(event, type).session_id, rows.team(event, cast().carA, "Red", 1).team_id,
                       rows.team(event, cast().carB, "Blue", 2).team_id};
}

void ResultTest::expectColumns(const nlohmann::json& list, const Columns& columns)
{
    for (const auto& [key, expected] : columns) {
        EXPECT_EQ(valuesOf(list, key), expected) << "\"" << key << "\" of " << list.dump();
    }
}

std::vector<std::int64_t> valuesOf(const nlohmann::json& list, const std::string& key)
{
    std::vector<std::int64_t> values;
    for (const auto& element : list) {
        // A present key must hold a number, since get<std::int64_t> throws otherwise.
        values.push_back(element.contains(key) ? element[key].get<std::int64_t>() : -1);
    }
    return values;
}

} // namespace Velmora::TestSupport
