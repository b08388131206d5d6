#include "model/StintLap.hpp"

#include "model/JsonObjectWriter.hpp"
#include "model/Tables.hpp"

namespace Velmora::Model {

namespace c = stint_lap_t_;

void StintLap::save(DB::Connection& connection)
{
    DB::Assignments<stint_lap_t> values;
    values.set<c::stint_id>(stint_id)
        .set<c::sector_1>(sector_1)
        .set<c::sector_2>(sector_2)
        .set<c::sector_3>(sector_3)
        .set<c::grip>(grip)
        .set<c::tyre>(tyre)
        .set<c::time>(time)
        .set<c::cuts>(cuts)
        .set<c::crashes>(crashes)
        .set<c::car_crashes>(car_crashes)
        .set<c::max_speed>(max_speed)
        .set<c::avg_speed>(avg_speed);
    saveRow(connection, stint_lap_id, values);
}

void StintLap::refresh(DB::Connection& connection)
{
    const auto row = selectByKey<stint_lap_t>(connection, stint_lap_id);
    if (!row) {
        return;
    }
    stint_id = row->get<c::stint_id>();
    sector_1 = static_cast<std::int32_t>(row->get<c::sector_1>());
    sector_2 = static_cast<std::int32_t>(row->get<c::sector_2>());
    sector_3 = static_cast<std::int32_t>(row->get<c::sector_3>());
    grip = static_cast<float>(row->get<c::grip>());
    tyre = row->get<c::tyre>();
    time = static_cast<std::int32_t>(row->get<c::time>());
    cuts = static_cast<std::int32_t>(row->get<c::cuts>());
    crashes = static_cast<std::int32_t>(row->get<c::crashes>());
    car_crashes = static_cast<std::int32_t>(row->get<c::car_crashes>());
    max_speed = static_cast<std::int32_t>(row->get<c::max_speed>());
    avg_speed = static_cast<std::int32_t>(row->get<c::avg_speed>());
    finished_at = row->get<c::finished_at>();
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

} // namespace Velmora::Model
