/*
 * Maps the session table to Session records and holds the queries that the web server and the
 * writer run on it. Rows become records through copyColumns, either by value in fromRow or in
 * place inside a vector in closedIfStale. The web server's listing queries pass each record
 * through closeIfStale, which may write is_finished and read the row again. Hand-built statements
 * splice table and column names from the table descriptors and pass every value through bind.
 * finishAtLastLap and closeIfStale write only through conditional UPDATEs, so a writer's
 * concurrent changes to the row are not overwritten.
 */
#include "model/Session.hpp"

#include <spdlog/spdlog.h>

#include "db/SelectList.hpp"
#include "model/JsonObjectWriter.hpp"
#include "model/Tables.hpp"
#include "model/TimedLap.hpp"

namespace Velmora::Model {

namespace {

namespace c = session_t_;

// Every field but the key, from a row of `session`, field by field: a stored
// type outside the map fails with event_id already copied.
void copyColumns(const DB::TableRow<session_t>& row, Session& session)
{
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
    // Only a stored 1 counts as finished; any other value reads as unfinished.
    session.is_finished = row.get<c::is_finished>() == 1;
    session.finish_time = row.get<c::finish_time>();
    session.last_activity = row.get<c::last_activity>();
    session.http_port = static_cast<std::int32_t>(row.get<c::http_port>());
    session.race_server = row.get<c::race_server>();
}

Session fromRow(const DB::TableRow<session_t>& row)
{
    // The constructor's -1 defaults do not survive, because copyColumns then sets every field but
    // the key.
    Session session(row.get<c::session_id>());
    copyColumns(row, session);
    return session;
}

// The selected session with the highest id, as stored.
std::optional<Session> newestOf(DB::Select<session_t> select, DB::Connection& connection)
{
    // The select is taken by value, so appending order and limit leaves the caller's builder
    // unchanged. DESC with limit 1 yields the highest session_id.
    const auto row = select.orderBy<c::session_id>(DB::Order::DESC).limit(1).fetchFirst(connection);
    if (!row) {
        return std::nullopt;
    }
    return fromRow(*row);
}

// Each row read, appended and passed through the closing rule before the next.
std::vector<Session> closedIfStale(DB::Connection& connection, const DB::Statement& statement)
{
    const auto rows = DB::fetchTableRows<session_t>(statement, connection);
    // One timestamp serves the whole batch, so every row is judged against the same instant.
    const Util::TimePoint now = Util::currentSqlTimestamp();
    std::vector<Session> sessions;
    sessions.reserve(rows.size());
    for (const auto& stored : rows) {
        // Built in place, so the element that is returned is the one closeIfStale rereads and
        // updates.
        Session& session = sessions.emplace_back(stored.get<c::session_id>());
        copyColumns(stored, session);
        session.closeIfStale(connection, now);
    }
    return sessions;
}

} // namespace

Session::Session(std::int64_t session_id)
    : session_id(session_id), elapsed_ms(-1), laps(-1), air_temp(-1.0f), road_temp(-1.0f), start_grip(-1.0f),
      current_grip(-1.0f)
{
}

void Session::save(DB::Connection& connection)
{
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
        .set<c::http_port>(http_port)
        .set<c::race_server>(race_server);
    // Every column, last_activity included, is written on update, so a save overwrites whatever
    // the row currently holds.
    saveRow(connection, session_id, values);
}

void Session::refresh(DB::Connection& connection)
{
    const auto row = selectByKey<session_t>(connection, session_id);
    // Without a row, or with session_id 0 (which sends no query), the record keeps its current
    // fields.
    if (row) {
        copyColumns(*row, *this);
    }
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

std::vector<Session> Session::latestFromEvents(DB::Connection& connection,
                                               const std::vector<std::int64_t>& event_ids)
{
    // The inner query picks the largest session id of each listed event, and the outer one fetches
    // those full rows. Example: with sessions 10 and 12 in event 4 and session 15 in event 9, it
    // selects 12 and 15.
    const std::string latest = "SELECT MAX(" + DB::qualified<c::session_id>() + ") AS max_ FROM " +
                               DB::quotedTable<session_t>() + " WHERE " + DB::inIdList<c::event_id>(event_ids) +
                               " GROUP BY " + DB::qualified<c::event_id>();
    const DB::Statement statement("SELECT " + DB::qualifiedColumnList<session_t>() + " FROM " +
                                  DB::quotedTable<session_t>() + " WHERE " + DB::qualified<c::session_id>() +
                                  " IN (" + latest + ")");
    return closedIfStale(connection, statement);
}

std::optional<Session> Session::latestFromEvent(DB::Connection& connection, std::int64_t event_id)
{
    return newestOf(DB::Select<session_t>().where<c::event_id>(event_id), connection);
}

std::optional<Session> Session::latestFromEventAndServers(DB::Connection& connection, std::int64_t event_id,
                                                          const std::vector<std::string>& race_servers)
{
    return newestOf(DB::Select<session_t>().where<c::event_id>(event_id).whereAnyOf<c::race_server>(race_servers),
                    connection);
}

std::vector<Session> Session::unfinishedFromServers(DB::Connection& connection,
                                                    const std::vector<std::string>& race_servers)
{
    return recordsOf(DB::Select<session_t>()
                         .whereAnyOf<c::race_server>(race_servers)
                         .whereNot<c::is_finished>(1)
                         .orderBy<c::session_id>(DB::Order::DESC)
                         .fetchAll(connection),
                     fromRow);
}

std::vector<std::int64_t> Session::withOpenStintsFromServers(DB::Connection& connection,
                                                             const std::vector<std::string>& race_servers)
{
    namespace st = session_stint_t_;
    using Columns = DB::SelectList<c::session_id>;
    std::vector<std::int64_t> ids;
    // Returns before building the statement, since the loop below would otherwise leave the IN
    // list empty.
    if (race_servers.empty()) {
        return ids;
    }
    // DISTINCT collapses a session with several open stints into a single id.
    DB::Statement statement("SELECT DISTINCT " + Columns::sql() + " FROM " + DB::quotedTable<session_t>() +
                            " INNER JOIN " + DB::quotedTable<session_stint_t>() + " ON " +
                            DB::qualified<st::session_id>() + "=" + DB::qualified<c::session_id>() + " WHERE " +
                            DB::qualified<c::race_server>() + " IN (");
    // There is one bound placeholder per name, separated by commas, so server names never enter
    // the SQL text.
    for (std::size_t i = 0; i < race_servers.size(); ++i) {
        statement.append(i == 0 ? "" : ",").bind(race_servers[i]);
    }
    statement.append(") AND " + DB::qualified<st::finished_at>() + " IS NULL ORDER BY " + DB::qualified<c::session_id>());
    Columns::forEachRow(statement, connection,
                        [&](const Columns::Selected& row) { ids.push_back(row.get<c::session_id>()); });
    return ids;
}

namespace {

namespace lap = stint_lap_t_;
namespace st = session_stint_t_;

// The completion time of the last lap of the session `sessionColumn` names.
std::string lastLapCompletion(const std::string& sessionColumn)
{
    // A correlated subquery: sessionColumn is spliced in as SQL, so it must be a column expression
    // of the outer query, not a value. When the session has no laps, MAX yields NULL.
    return "(SELECT MAX(" + DB::qualified<lap::finished_at>() + ") FROM " +
           DB::quotedTable<stint_lap_t>() + " INNER JOIN " + DB::quotedTable<session_stint_t>() + " ON " +
           DB::qualified<st::session_stint_id>() + "=" + DB::qualified<lap::stint_id>() + " WHERE " +
           DB::qualified<st::session_id>() + "=" + sessionColumn + ")";
}

// The first and last completion among a session's laps.
struct first_lap : DB::Expression<DB::ValueType::TIME_POINT> {
    // Used as aggregates without GROUP BY, so the statement always returns one row, with NULL in
    // both columns when the session has no laps.
    static std::string sql() { return "MIN(" + DB::qualified<lap::finished_at>() + ")"; }
};
struct last_lap : DB::Expression<DB::ValueType::TIME_POINT> {
    static std::string sql() { return "MAX(" + DB::qualified<lap::finished_at>() + ")"; }
};

} // namespace

Session::LapCompletions Session::lapCompletions(DB::Connection& connection, std::int64_t session_id)
{
    using Columns = DB::SelectList<first_lap, last_lap>;
    DB::Statement statement("SELECT " + Columns::sql() + " FROM " + DB::quotedTable<stint_lap_t>() + " INNER JOIN " +
                            DB::quotedTable<session_stint_t>() + " ON " + DB::qualified<st::session_stint_id>() + "=" +
                            DB::qualified<lap::stint_id>() + " WHERE " + DB::qualified<st::session_id>() + "=");
    statement.bind(session_id);
    LapCompletions laps;
    Columns::forEachRow(statement, connection, [&](const Columns::Selected& row) {
        // Both aggregates are NULL together or neither is, so testing first_lap alone decides
        // whether both are set.
        if (!row.isNull<first_lap>()) {
            laps.first = row.get<first_lap>();
            laps.last = row.get<last_lap>();
        }
    });
    return laps;
}

void Session::finishAtLastLap(DB::Connection& connection, std::int64_t session_id)
{
    // runInTransaction logs a failure and returns false, and that result is dropped here, so the
    // caller never sees a database error.
    runInTransaction(connection, [&] {
        const std::string start = DB::qualified<c::start_time>();
        DB::Statement statement("UPDATE " + DB::quotedTable<session_t>() + " SET " +
                                std::string(c::is_finished::sqlName) + "=");
        // finish_time becomes the later of start_time and the last lap's completion, falling back
        // to start_time when there are no laps. Example: a start at t=100 and a last lap at t=142
        // give 142, while a last lap at t=98 gives 100.
        statement.bind(std::int64_t{1})
            .append(", " + std::string(c::finish_time::sqlName) + "=GREATEST(" + start + ", COALESCE(" +
                    lastLapCompletion(DB::qualified<c::session_id>()) + ", " + start + ")) WHERE " +
                    DB::qualified<c::session_id>() + "=")
            .bind(session_id)
            .append(" AND (" + DB::qualified<c::is_finished>() + "<>")
            .bind(std::int64_t{1})
            .append(" OR " + DB::qualified<c::finish_time>() + "<=" + DB::qualified<c::last_activity>() + ")");
        statement.execute(connection);
    });
}

std::vector<Session> Session::nonEmptyfromEvent(DB::Connection& connection, std::int64_t event_id)
{
    // A stint's lap counter is not what the results count: a session is worth
    // listing by a lap row with a time, as the results show it.
    DB::Statement statement("SELECT " + DB::qualifiedColumnList<session_t>() + " FROM " +
                            DB::quotedTable<session_t>() + " WHERE ((" + DB::qualified<c::is_finished>() + "=");
    // A session is kept when it is stored unfinished, or when some lap in one of its stints passes
    // TimedLap::hasTime.
    statement.bind(std::int64_t{0})
        .append(") OR EXISTS (SELECT " + DB::qualified<st::session_id>() + " FROM " +
                DB::quotedTable<session_stint_t>() + " INNER JOIN " + DB::quotedTable<stint_lap_t>() + " ON " +
                DB::qualified<lap::stint_id>() + "=" + DB::qualified<st::session_stint_id>() + " WHERE (" +
                DB::qualified<st::session_id>() + "=" + DB::qualified<c::session_id>() + ") AND (" +
                TimedLap::hasTime<lap::time>() + "))) AND (" + DB::qualified<c::event_id>() + "=")
        .bind(event_id)
        .append(") ORDER BY " + DB::qualified<c::session_id>() + " DESC");
    // Rows come back highest id first, and closeIfStale runs on each of them in that order.
    return closedIfStale(connection, statement);
}

void Session::closeIfStale(DB::Connection& connection, Util::TimePoint now)
{
    // Example: with STALE_AFTER at 60 s, a last activity 61 s before now closes the session, while
    // exactly 60 s does not.
    if (is_finished || now - last_activity <= STALE_AFTER) {
        return;
    }
    DB::Statement close("UPDATE " + DB::quotedTable<session_t>() + " SET " + std::string(c::is_finished::sqlName) +
                        "=");
    // The WHERE repeats the in-memory test against the stored row, so the update matches nothing
    // if a writer refreshed last_activity or finished the session since the read. IS NULL is
    // listed because NULL<>1 is not true in SQL.
    close.bind(std::int64_t{1})
        .append(" WHERE (" + DB::qualified<c::session_id>() + "=")
        .bind(session_id)
        .append(") AND (" + DB::qualified<c::is_finished>() + " IS NULL OR " + DB::qualified<c::is_finished>() +
                "<>")
        .bind(std::int64_t{1})
        .append(") AND (" + DB::qualified<c::last_activity>() + "<")
        .bind(now - STALE_AFTER)
        .append(")");
    try {
        // One statement on its own: the server applies it whole or not at all.
        close.execute(connection);
    } catch (const DB::TransientRefusal& e) {
        // Another web server closed the row, or the writer changed it, at the
        // same moment (a cluster refuses the loser so as a deadlock): not the
        // reader's error. The row as stored says who won.
        spdlog::debug("Closing the stale session {} met another change of it: {}", session_id, e.what());
    } catch (const std::exception& e) {
        spdlog::critical("{}", e.what());
        // Returning here skips the reread, so the record keeps its values from the original read,
        // with is_finished still false.
        return;
    }
    // Reached after success or after a refusal. The reread replaces every field, so the record
    // shows the stored state even when the update matched no row.
    refresh(connection);
}

} // namespace Velmora::Model
