/*
 * Maps Event records to and from `event` rows. fromRow and copyColumns turn a stored row into
 * fields: the flag columns become bools and the durations are cast to 32 bits. save writes the
 * same fields back through saveRow. refresh overwrites fields only when the row exists, so an
 * unknown id keeps whatever the record held; fromSessionId relies on this when it chains a Session
 * refresh into an Event refresh. The list queries wrap fetched rows with recordsOf and fromRow,
 * and getLiveEvents builds its SQL from quoted names and binds its one value.
 */
#include "model/Event.hpp"

#include "model/JsonObjectWriter.hpp"
#include "model/Session.hpp"
#include "model/Tables.hpp"

namespace Velmora::Model {

namespace {

// Only exactly 1 reads as true; any other stored value, such as 2 or -1, reads as false.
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
    // The stored integers are cast to the fields' int32 type, so the record keeps the same width
    // that save writes back.
    event.practice_duration = static_cast<std::int32_t>(row.get<practice_duration>());
    event.quali_duration = static_cast<std::int32_t>(row.get<quali_duration>());
    event.race_duration = static_cast<std::int32_t>(row.get<race_duration>());
    // race_duration_type also goes through flag, so only a stored 1 means the duration counts
    // laps.
    event.race_duration_type = flag(row.get<race_duration_type>());
    event.race_wait_time = static_cast<std::int32_t>(row.get<race_wait_time>());
    event.race_extra_laps = static_cast<std::int32_t>(row.get<race_extra_laps>());
    event.reverse_grid_positions = static_cast<std::int32_t>(row.get<reverse_grid_positions>());
}

Event fromRow(const DB::TableRow<event_t>& row)
{
    // The constructor first sets the durations to -1, but copyColumns then overwrites every
    // non-key field, so the stored values win.
    Event event(row.get<event_t_::event_id>());
    copyColumns(row, event);
    return event;
}

} // namespace

// Only the three durations get -1; every other field keeps its in-class default, and the default
// constructor leaves the durations at 0.
Event::Event(std::int64_t event_id)
    : event_id(event_id), practice_duration(-1), quali_duration(-1), race_duration(-1)
{
}

void Event::save(DB::Connection& connection)
{
    DB::Assignments<event_t> values;
    // The key is not among the assignments; saveRow receives event_id separately and decides
    // between insert and update from it.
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
    saveRow(connection, event_id, values, Insert::OR_TAKE_STORED);
}

void Event::refresh(DB::Connection& connection)
{
    // selectByKey returns empty for an unknown id, and then nothing is copied.
    const auto row = selectByKey<event_t>(connection, event_id);
    if (row) {
        copyColumns(*row, *this);
    }
}

std::ostream& Event::write(std::ostream& out) const
{
    // The member order fixes the key order of the JSON answer; the bool fields take the writer's
    // 0/1 form.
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
    // The team flag is matched as the integer 0 or 1, the form flag() reads back as false or true.
    const auto row = DB::Select<event_t>()
                         .where<event_t_::name>(name)
                         .where<event_t_::track_config_id>(track_config_id)
                         .where<event_t_::team_event>(team_event ? 1 : 0)
                         .limit(1)
                         .fetchFirst(connection);
    if (!row) {
        return std::nullopt;
    }
    return fromRow(*row);
}

std::vector<Event> Event::getAll(DB::Connection& connection)
{
    return recordsOf(DB::Select<event_t>()
                         .whereNot<event_t_::event_id>(0)
                         .orderBy<event_t_::event_id>(DB::Order::DESC)
                         .fetchAll(connection),
                     fromRow);
}

std::vector<Event> Event::getLiveEvents(DB::Connection& connection)
{
    using session_t_::session_id;
    // a: every session with its event's columns; b: the latest session id of
    // each event. Joined, they leave each event's latest session alone.
    const std::string eventSessions = "SELECT " + DB::qualifiedColumnList<event_t>() + ", " +
                                      DB::qualified<session_id>() + ", " +
                                      DB::qualified<session_t_::is_finished>() + " FROM " +
                                      DB::quotedTable<event_t>() + " INNER JOIN " + DB::quotedTable<session_t>() +
                                      " ON " + DB::qualified<event_t_::event_id>() + "=" +
                                      DB::qualified<session_t_::event_id>();
    // One row per event holding its highest session id. Example: event 5 with sessions 10 and 12,
    // and event 7 with session 11, give max_ values 12 and 11.
    const std::string latestSessions = "SELECT MAX(" + DB::qualified<session_id>() + ") AS max_ FROM " +
                                       DB::quotedTable<session_t>() + " GROUP BY " +
                                       DB::qualified<session_t_::event_id>();
    // Only the event columns of `a` are selected, so fetchTableRows can read the result as
    // ordinary event rows. Continuing the example, `a` joined on 12 and 11 keeps one row each; if
    // session 12 is unfinished and 11 finished, only event 5 remains.
    DB::Statement statement("SELECT " + DB::aliasedColumnList<event_t>("a") + " FROM (" + eventSessions +
                            ") AS a INNER JOIN (" + latestSessions + ") AS b ON a." +
                            std::string(session_id::sqlName) + "=b.max_ WHERE a." +
                            std::string(session_t_::is_finished::sqlName) + "=");
    // The unfinished value 0 is bound rather than pasted into the text; the ORDER BY is appended
    // after the bound value.
    statement.bind(std::int64_t{0}).append(" ORDER BY a." + std::string(event_t_::event_id::sqlName) + " DESC");
    return recordsOf(DB::fetchTableRows<event_t>(statement, connection), fromRow);
}

Event Event::fromSessionId(DB::Connection& connection, std::int64_t session_id)
{
    Session session(session_id);
    // The session must be read first: its event_id is only known after its refresh.
    session.refresh(connection);
    Event event(session.event_id);
    event.refresh(connection);
    return event;
}

} // namespace Velmora::Model
