/*
 * Maps a driver's stint between its record and the session_stint row, and stamps stint end times.
 * save and refresh go through shared helpers: assignments builds the column set, writing 0 ids as
 * NULL, and copyColumns reads a row back. save never writes finished_at. finish writes it for one
 * row, while finishOpenStintsAtLastLap and finishAtLastLap derive it in SQL from the stint's laps
 * through endOpenStintsAtLastLap, each in its own transaction.
 */
#include "model/SessionStint.hpp"

#include <spdlog/spdlog.h>

#include "model/JsonObjectWriter.hpp"
#include "model/Tables.hpp"

namespace Velmora::Model {

namespace {

namespace c = session_stint_t_;

// Only 0 means "none"; any other id, negative ones included, is written as it is.
template <typename C>
void setIdOrNull(DB::Assignments<session_stint_t>& values, std::int64_t id)
{
    if (id == 0) {
        values.setNull<C>();
    } else {
        values.set<C>(id);
    }
}

// The ten saved columns in the record's order; best_lap_id NULL when `bestLapNull`.
DB::Assignments<session_stint_t> assignments(const SessionStint& stint, bool bestLapNull)
{
    DB::Assignments<session_stint_t> values;
    values.set<c::user_id>(stint.user_id);
    setIdOrNull<c::team_member_id>(values, stint.team_member_id);
    values.set<c::session_id>(stint.session_id).set<c::car_id>(stint.car_id);
    // In the insert set bestLapNull forces 0, so the column goes NULL; in the update set a nonzero
    // best_lap_id is written.
    setIdOrNull<c::best_lap_id>(values, bestLapNull ? 0 : stint.best_lap_id);
    values.set<c::game_car_id>(stint.game_car_id)
        .set<c::laps>(stint.laps)
        .set<c::valid_laps>(stint.valid_laps)
        .set<c::is_finished>(stint.is_finished ? 1 : 0)
        .set<c::started_at>(stint.started_at);
    return values;
}

// Every field but the key, from a row of `session_stint`.
void copyColumns(const DB::TableRow<session_stint_t>& row, SessionStint& stint)
{
    stint.user_id = row.get<c::user_id>();
    stint.team_member_id = row.get<c::team_member_id>();
    stint.session_id = row.get<c::session_id>();
    stint.car_id = row.get<c::car_id>();
    stint.best_lap_id = row.get<c::best_lap_id>();
    stint.game_car_id = static_cast<std::int32_t>(row.get<c::game_car_id>());
    stint.laps = static_cast<std::int32_t>(row.get<c::laps>());
    stint.valid_laps = static_cast<std::int32_t>(row.get<c::valid_laps>());
    // Stored as 1 or 0, but only 1 reads back as finished; any other stored value, such as 2,
    // gives false.
    stint.is_finished = row.get<c::is_finished>() == 1;
    stint.started_at = row.get<c::started_at>();
    // Read even though save never writes it, so refresh picks up times stamped by finish or by the
    // last-lap updates.
    stint.finished_at = row.get<c::finished_at>();
}

SessionStint fromRow(const DB::TableRow<session_stint_t>& row)
{
    SessionStint stint;
    // copyColumns skips the key, so fromRow sets it here and refresh leaves it as it is.
    stint.session_stint_id = row.get<c::session_stint_id>();
    copyColumns(row, stint);
    return stint;
}

} // namespace

SessionStint::SessionStint(std::int64_t session_stint_id)
    : session_stint_id(session_stint_id), started_at(Util::currentSqlTimestamp()), finished_at(started_at)
{
}

void SessionStint::save(DB::Connection& connection)
{
    // A new stint has no stored lap yet, whatever best_lap_id holds in memory.
    saveRow(connection, session_stint_id, assignments(*this, true), assignments(*this, false));
}

void SessionStint::refresh(DB::Connection& connection)
{
    const auto row = selectByKey<session_stint_t>(connection, session_stint_id);
    if (row) {
        copyColumns(*row, *this);
    }
}

std::ostream& SessionStint::write(std::ostream& out) const
{
    return JsonObjectWriter(out)
        .member("session_stint_id", session_stint_id)
        .member("user_id", user_id)
        .member("team_member_id", team_member_id)
        .member("session_id", session_id)
        .member("car_id", car_id)
        .member("best_lap_id", best_lap_id)
        .member("game_car_id", game_car_id)
        .member("laps", laps)
        .member("valid_laps", valid_laps)
        .member("is_finished", is_finished)
        .member("started_at", started_at, false)
        .member("finished_at", finished_at, false)
        .end();
}

void SessionStint::finish(DB::Connection& connection, Util::TimePoint at)
{
    // Assigned before the transaction, so after a database failure the record holds the new time
    // while the row keeps the old one.
    finished_at = at;
    runInTransaction(connection, [&] {
        DB::Assignments<session_stint_t> values;
        values.set<c::finished_at>(finished_at);
        // Only finished_at is written, matched by key; every other column of the row is untouched.
        values.updateWhere<c::session_stint_id>(session_stint_id).execute(connection);
    });
}

namespace {

// Ends the open stints (finished_at NULL) that `where` selects at the
// completion time of their last lap, or at their start when they have none, in
// one statement of its own transaction. `where` continues "... AND ".
template <typename Where>
void endOpenStintsAtLastLap(DB::Connection& connection, Where where)
{
    namespace lap = stint_lap_t_;
    ModelBase::runInTransaction(connection, [&] {
        // Example: an open stint whose laps finished at 10:02 and 10:05 gets 10:05. With no laps
        // MAX yields NULL and COALESCE falls back to started_at. Rows that already have a
        // finished_at are left alone.
        DB::Statement statement("UPDATE " + DB::quotedTable<session_stint_t>() + " SET finished_at = COALESCE((SELECT MAX(" +
                                DB::qualified<lap::finished_at>() + ") FROM " + DB::quotedTable<stint_lap_t>() +
                                " WHERE " + DB::qualified<lap::stint_id>() + " = " +
                                DB::qualified<c::session_stint_id>() + "), " + DB::qualified<c::started_at>() +
                                ") WHERE " + DB::qualified<c::finished_at>() + " IS NULL AND ");
        where(statement);
        statement.execute(connection);
    });
}

} // namespace

void SessionStint::finishOpenStintsAtLastLap(DB::Connection& connection, std::int64_t session_id)
{
    endOpenStintsAtLastLap(connection, [&](DB::Statement& statement) {
        statement.append(DB::qualified<c::session_id>()).append(" = ").bind(session_id);
    });
}

void SessionStint::finishAtLastLap(DB::Connection& connection) const
{
    endOpenStintsAtLastLap(connection, [&](DB::Statement& statement) {
        // Matches on this record's key but leaves its in-memory finished_at as it is, which is why
        // the method is const.
        statement.append(DB::qualified<c::session_stint_id>()).append(" = ").bind(session_stint_id);
    });
}

SessionStint SessionStint::create(DB::Connection& connection, std::int64_t user_id, std::int64_t team_member_id,
                                  std::int64_t session_id, std::int64_t car_id, std::int32_t game_car_id,
                                  Util::TimePoint startedAt)
{
    SessionStint stint;
    stint.user_id = user_id;
    stint.team_member_id = team_member_id;
    stint.session_id = session_id;
    stint.car_id = car_id;
    stint.game_car_id = game_car_id;
    stint.started_at = startedAt;
    // In memory the stint ends where it starts until it is finished; save does not store this
    // value.
    stint.finished_at = stint.started_at;
    stint.save(connection);
    return stint;
}

std::vector<SessionStint> SessionStint::fromSessionId(DB::Connection& connection, std::int64_t session_id)
{
    // Each row becomes a record through fromRow, key included.
    return recordsOf(DB::Select<session_stint_t>().where<c::session_id>(session_id).fetchAll(connection), fromRow);
}

} // namespace Velmora::Model
