/*
 * Maps a completed lap between its record and the stint_lap row. assignments builds every column
 * except finished_at, so save leaves the stored completion time alone. saveCompleted adds
 * finished_at to the insert set only. refresh and fromSessionStint both read rows through
 * copyColumns, with fromRow also taking the key.
 */
#include "model/StintLap.hpp"

#include "model/JsonObjectWriter.hpp"
#include "model/Tables.hpp"

namespace Velmora::Model {

namespace {

namespace c = stint_lap_t_;

// Every field but the key, from a row of `stint_lap`.
void copyColumns(const DB::TableRow<stint_lap_t>& row, StintLap& lap)
{
    lap.stint_id = row.get<c::stint_id>();
    // Integer columns are narrowed to int32, and grip to float, by static_cast.
    lap.sector_1 = static_cast<std::int32_t>(row.get<c::sector_1>());
    lap.sector_2 = static_cast<std::int32_t>(row.get<c::sector_2>());
    lap.sector_3 = static_cast<std::int32_t>(row.get<c::sector_3>());
    lap.grip = static_cast<float>(row.get<c::grip>());
    lap.tyre = row.get<c::tyre>();
    lap.time = static_cast<std::int32_t>(row.get<c::time>());
    lap.cuts = static_cast<std::int32_t>(row.get<c::cuts>());
    lap.crashes = static_cast<std::int32_t>(row.get<c::crashes>());
    lap.car_crashes = static_cast<std::int32_t>(row.get<c::car_crashes>());
    lap.max_speed = static_cast<std::int32_t>(row.get<c::max_speed>());
    lap.avg_speed = static_cast<std::int32_t>(row.get<c::avg_speed>());
    lap.finished_at = row.get<c::finished_at>();
}

StintLap fromRow(const DB::TableRow<stint_lap_t>& row)
{
    // The id constructor stamps finished_at with the current time, which copyColumns then
    // overwrites from the row.
    StintLap lap(row.get<c::stint_lap_id>());
    copyColumns(row, lap);
    return lap;
}

} // namespace

// finished_at starts at construction time and stands for the lap's start until the completed lap
// is recorded.
StintLap::StintLap(std::int64_t stint_lap_id) : stint_lap_id(stint_lap_id), finished_at(Util::currentSqlTimestamp())
{
}

namespace {

// Every column the record writes but finished_at.
DB::Assignments<stint_lap_t> assignments(const StintLap& lap)
{
    DB::Assignments<stint_lap_t> values;
    values.set<c::stint_id>(lap.stint_id)
        .set<c::sector_1>(lap.sector_1)
        .set<c::sector_2>(lap.sector_2)
        .set<c::sector_3>(lap.sector_3)
        .set<c::grip>(lap.grip)
        .set<c::tyre>(lap.tyre)
        .set<c::time>(lap.time)
        .set<c::cuts>(lap.cuts)
        .set<c::crashes>(lap.crashes)
        .set<c::car_crashes>(lap.car_crashes)
        .set<c::max_speed>(lap.max_speed)
        .set<c::avg_speed>(lap.avg_speed);
    return values;
}

} // namespace

void StintLap::save(DB::Connection& connection)
{
    saveRow(connection, stint_lap_id, assignments(*this));
}

void StintLap::saveCompleted(DB::Connection& connection)
{
    // The insert set holds every column plus finished_at; the update set leaves it out. A lap with
    // key 0 is inserted with its completion time in one statement, while a lap with key 7 is
    // updated and keeps its stored finished_at.
    DB::Assignments<stint_lap_t> inserted = assignments(*this);
    inserted.set<c::finished_at>(finished_at);
    saveRow(connection, stint_lap_id, inserted, assignments(*this));
}

void StintLap::refresh(DB::Connection& connection)
{
    const auto row = selectByKey<stint_lap_t>(connection, stint_lap_id);
    // With no row for the key, the record keeps every field.
    if (row) {
        copyColumns(*row, *this);
    }
}

std::ostream& StintLap::write(std::ostream& out) const
{
    return JsonObjectWriter(out)
        .member("stint_lap_id", stint_lap_id)
        .member("stint_id", stint_id)
        .member("sector_1", sector_1)
        .member("sector_2", sector_2)
        .member("sector_3", sector_3)
        .member("grip", grip)
        .member("tyre", tyre)
        .member("time", time)
        .member("cuts", cuts)
        .member("crashes", crashes)
        .member("car_crashes", car_crashes)
        .member("max_speed", max_speed)
        .member("avg_speed", avg_speed)
        .member("finished_at", finished_at, true)
        .end();
}

std::vector<StintLap> StintLap::fromSessionStint(DB::Connection& connection, std::int64_t session_stint_id)
{
    // Selects by stint_id, and each row passes through fromRow; an id with no laps gives an empty
    // vector.
    return recordsOf(DB::Select<stint_lap_t>().where<c::stint_id>(session_stint_id).fetchAll(connection), fromRow);
}

} // namespace Velmora::Model
