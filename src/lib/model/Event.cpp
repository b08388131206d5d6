#include "model/Event.hpp"

#include "model/JsonObjectWriter.hpp"
#include "model/Tables.hpp"

namespace Velmora::Model {

namespace {

bool flag(std::int64_t stored)
{
    return stored == 1;
}

// Every field but the key, from a row of `event`.
void copyColumns(const DB::TableRow<event_t>& row, Event& event)
{
    using namespace event_t_;
    event.track_config_id = row.get<track_config_id>();
    event.server_name = row.get<server_name>();
    event.name = row.get<name>();
    event.team_event = flag(row.get<team_event>());
    event.active = flag(row.get<active>());
    event.livery_preview = flag(row.get<livery_preview>());
    event.use_number = flag(row.get<use_number>());
    event.practice_duration = static_cast<std::int32_t>(row.get<practice_duration>());
    event.quali_duration = static_cast<std::int32_t>(row.get<quali_duration>());
    event.race_duration = static_cast<std::int32_t>(row.get<race_duration>());
    event.race_duration_type = flag(row.get<race_duration_type>());
    event.race_wait_time = static_cast<std::int32_t>(row.get<race_wait_time>());
    event.race_extra_laps = static_cast<std::int32_t>(row.get<race_extra_laps>());
    event.reverse_grid_positions = static_cast<std::int32_t>(row.get<reverse_grid_positions>());
}

} // namespace

void Event::save(DB::Connection& connection)
{
    DB::Assignments<event_t> values;
    values.set<event_t_::track_config_id>(track_config_id)
        .set<event_t_::server_name>(server_name)
        .set<event_t_::name>(name)
        .set<event_t_::team_event>(team_event)
        .set<event_t_::active>(active)
        .set<event_t_::livery_preview>(livery_preview)
        .set<event_t_::use_number>(use_number)
        .set<event_t_::practice_duration>(practice_duration)
        .set<event_t_::quali_duration>(quali_duration)
        .set<event_t_::race_duration>(race_duration)
        .set<event_t_::race_duration_type>(race_duration_type)
        .set<event_t_::race_wait_time>(race_wait_time)
        .set<event_t_::race_extra_laps>(race_extra_laps)
        .set<event_t_::reverse_grid_positions>(reverse_grid_positions);
    saveRow(connection, event_id, values);
}

void Event::refresh(DB::Connection& connection)
{
    const auto row = selectByKey<event_t>(connection, event_id);
    if (row) {
        copyColumns(*row, *this);
    }
}

std::ostream& Event::write(std::ostream& out) const
{
    return JsonObjectWriter(out)
        .member("event_id", event_id)
        .member("track_config_id", track_config_id)
        .member("server_name", server_name)
        .member("name", name)
        .member("team_event", team_event)
        .member("active", active)
        .member("livery_preview", livery_preview)
        .member("use_number", use_number)
        .member("practice_duration", practice_duration)
        .member("quali_duration", quali_duration)
        .member("race_duration", race_duration)
        .member("race_duration_type", race_duration_type)
        .member("race_wait_time", race_wait_time)
        .member("race_extra_laps", race_extra_laps)
        .member("reverse_grid_positions", reverse_grid_positions)
        .end();
}

std::optional<Event> Event::fromNameAndTrackConfigAndTeam(DB::Connection& connection, const std::string& name,
                                                          std::int64_t track_config_id, bool team_event)
{
    const auto row = DB::Select<event_t>()
                         .where<event_t_::name>(name)
                         .where<event_t_::track_config_id>(track_config_id)
                         .where<event_t_::team_event>(team_event ? 1 : 0)
                         .limit(1)
                         .fetchFirst(connection);
    if (!row) {
        return std::nullopt;
    }
    Event event;
    event.event_id = row->get<event_t_::event_id>();
    copyColumns(*row, event);
    return event;
}

} // namespace Velmora::Model
