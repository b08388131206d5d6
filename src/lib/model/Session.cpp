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

namespace {

// Field by field: a stored type outside the map fails with event_id already copied.
void copyColumns(const DB::TableRow<session_t>& row, Session& session)
{
    namespace c = session_t_;
    session.event_id = row.get<c::event_id>();
    session.type = Session::SESSION_TYPE_MAP.at(static_cast<std::size_t>(row.get<c::type>()));
    session.track_time = row.get<c::track_time>();
    session.name = row.get<c::name>();
    session.start_time = row.get<c::start_time>();
    session.duration_min = static_cast<std::uint32_t>(row.get<c::duration_min>());
    session.elapsed_ms = static_cast<std::int32_t>(row.get<c::elapsed_ms>());
    session.laps = static_cast<std::int32_t>(row.get<c::laps>());
    session.weather = row.get<c::weather>();
    session.air_temp = static_cast<float>(row.get<c::air_temp>());
    session.road_temp = static_cast<float>(row.get<c::road_temp>());
    session.start_grip = static_cast<float>(row.get<c::start_grip>());
    session.current_grip = static_cast<float>(row.get<c::current_grip>());
    session.is_finished = row.get<c::is_finished>() == 1;
    session.finish_time = row.get<c::finish_time>();
    session.last_activity = row.get<c::last_activity>();
    session.http_port = static_cast<std::int32_t>(row.get<c::http_port>());
}

} // namespace

void Session::refresh(DB::Connection& connection)
{
    const auto row = selectByKey<session_t>(connection, session_id);
    if (!row) {
        return;
    }
    copyColumns(*row, *this);
}

std::optional<Session> Session::latestOfEvent(DB::Connection& connection, std::int64_t eventId)
{
    const auto row = DB::Select<session_t>()
                         .where<session_t_::event_id>(eventId)
                         .orderBy<session_t_::session_id>(DB::Order::DESC)
                         .limit(1)
                         .fetchFirst(connection);
    if (!row) {
        return std::nullopt;
    }
    Session session;
    session.session_id = row->get<session_t_::session_id>();
    copyColumns(*row, session);
    return session;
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
