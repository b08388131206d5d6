#include "model/Session.hpp"

#include "model/JsonObjectWriter.hpp"
#include "model/Tables.hpp"

namespace Velmora::Model {

void Session::save(DB::Connection& connection)
{
    namespace c = session_t_;
    DB::Assignments<session_t> values;
    values.set<c::event_id>(event_id)
        .set<c::type>(type)
        .set<c::track_time>(track_time)
        .set<c::name>(name)
        .set<c::start_time>(start_time)
        .set<c::duration_min>(duration_min)
        .set<c::elapsed_ms>(elapsed_ms)
        .set<c::laps>(laps)
        .set<c::weather>(weather)
        .set<c::air_temp>(air_temp)
        .set<c::road_temp>(road_temp)
        .set<c::start_grip>(start_grip)
        .set<c::current_grip>(current_grip)
        .set<c::is_finished>(is_finished ? 1 : 0)
        .set<c::finish_time>(finish_time)
        .set<c::last_activity>(last_activity)
        .set<c::http_port>(http_port);
    saveRow(connection, session_id, values);
}

void Session::refresh(DB::Connection& connection)
{
    namespace c = session_t_;
    const auto row = selectByKey<session_t>(connection, session_id);
    if (!row) {
        return;
    }
    // Field by field: a stored type outside the map fails with event_id already copied.
    event_id = row->get<c::event_id>();
    type = SESSION_TYPE_MAP.at(static_cast<std::size_t>(row->get<c::type>()));
    track_time = row->get<c::track_time>();
    name = row->get<c::name>();
    start_time = row->get<c::start_time>();
    duration_min = static_cast<std::uint32_t>(row->get<c::duration_min>());
    elapsed_ms = static_cast<std::int32_t>(row->get<c::elapsed_ms>());
    laps = static_cast<std::int32_t>(row->get<c::laps>());
    weather = row->get<c::weather>();
    air_temp = static_cast<float>(row->get<c::air_temp>());
    road_temp = static_cast<float>(row->get<c::road_temp>());
    start_grip = static_cast<float>(row->get<c::start_grip>());
    current_grip = static_cast<float>(row->get<c::current_grip>());
    is_finished = row->get<c::is_finished>() == 1;
    finish_time = row->get<c::finish_time>();
    last_activity = row->get<c::last_activity>();
    http_port = static_cast<std::int32_t>(row->get<c::http_port>());
}

std::ostream& Session::write(std::ostream& out) const
{
    JsonObjectWriter json(out);
    json.member("session_id", session_id).member("event_id", event_id);
    json.member("type", SESSION_STR_MAP.at(static_cast<std::size_t>(type)));
    return json.member("track_time", track_time)
        .member("name", name)
        .member("start_time", start_time, true)
        .member("duration_min", duration_min)
        .member("elapsed_ms", elapsed_ms)
        .member("laps", laps)
        .member("weather", weather)
        .member("air_temp", air_temp)
        .member("road_temp", road_temp)
        .member("start_grip", start_grip)
        .member("current_grip", current_grip)
        .member("is_finished", is_finished)
        .member("finish_time", finish_time, false)
        .member("last_activity", last_activity, false)
        .member("http_port", http_port)
        .end();
}

} // namespace Velmora::Model
