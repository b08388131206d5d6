/*
 * Each validator is one statement: a first SELECT of aggregates over the followed rows, then UNION
 * ALL parts listing further rows, every part padded with NULLs to the same column count so that
 * resultText renders each row at that width. Text and bound ids alternate in the order they read:
 * each bind must follow the append that ends with the "=" it completes.
 */
#include "results/ResultValidator.hpp"

#include "db/IdList.hpp"
#include "db/Join.hpp"
#include "db/Statement.hpp"
#include "model/Tables.hpp"
#include "results/ResultSql.hpp"

namespace Velmora::HTTP::ResultValidator {

namespace {

namespace stint = Model::session_stint_t_;
namespace session = Model::session_t_;
namespace best = Model::track_best_lap_t_;
namespace car = Model::car_t_;
namespace track = Model::track_config_t_;

using ResultSql::col;

std::string sum(const std::string& column)
{
    return "SUM(" + column + ")";
}

// " UNION ALL SELECT id, class, NULL... FROM `car` WHERE id IN (...)", padded to `columnCount`.
std::string carClassesPart(const std::vector<std::int64_t>& carIds, std::size_t columnCount)
{
    // Every car part supplies two columns of its own (id and class), so padding starts at 2: four
    // columns add two ", NULL", three add one.
    std::string padding;
    for (std::size_t i = 2; i < columnCount; ++i) {
        padding += ", NULL";
    }
    return " UNION ALL SELECT " + col<car::car_id>() + ", " + col<car::car_class>() + padding + " FROM " +
           DB::quotedTable<Model::car_t>() + " WHERE " + DB::inIdList<car::car_id>(carIds);
}

// The driver's stints by driver (schema 1.3); it holds the session, car and
// counters too, so the sums come from it alone.
constexpr const char* DRIVER_STINTS_INDEX = "session_stint_user_laps";
// How many of a driver's newest stints have their times read.
constexpr std::size_t NEWEST_STINTS = 3;

} // namespace

std::string ofSession(DB::Connection& connection, std::int64_t sessionId)
{
    // Must equal the column count of every part of the union: the session part gives three values
    // and pads three NULLs.
    constexpr std::size_t COLUMNS = 6;
    // An aggregate without GROUP BY always yields one row, so a session without stints still gives
    // COUNT 0 and NULL for the maximum and sums.
    DB::Statement statement("SELECT COUNT(*), MAX(" + col<stint::session_stint_id>() + "), " +
                            sum(col<stint::laps>()) + ", " + sum(col<stint::valid_laps>()) + ", " +
                            sum(col<stint::best_lap_id>()) + ", " + sum(col<stint::is_finished>()) + " FROM " +
                            DB::quotedTable<Model::session_stint_t>() + " WHERE " + col<stint::session_id>() + "=");
    statement.bind(sessionId);
    // The session row reuses the stint part's column slots for its finish flag, last activity and
    // team flag; a session id without a session row adds no second row.
    statement.append(" UNION ALL SELECT " + col<session::is_finished>() + ", " + col<session::last_activity>() + ", " +
                     col<Model::event_t_::team_event>() + ", NULL, NULL, NULL FROM " +
                     DB::quotedTable<Model::session_t>() +
                     DB::innerJoin<Model::event_t_::event_id, session::event_id>() + " WHERE " +
                     col<session::session_id>() + "=");
    statement.bind(sessionId);
    return statement.resultText(connection, COLUMNS);
}

std::string ofEventBestLaps(DB::Connection& connection, std::int64_t eventId, const std::vector<std::int64_t>& carIds)
{
    constexpr std::size_t COLUMNS = 4;
    // The inner join from session to stint counts only sessions that have stints, and there is no
    // valid-lap sum here, hence four columns.
    DB::Statement statement("SELECT COUNT(*), MAX(" + col<stint::session_stint_id>() + "), " +
                            sum(col<stint::laps>()) + ", " + sum(col<stint::best_lap_id>()) + " FROM " +
                            DB::quotedTable<Model::session_t>() +
                            DB::innerJoin<stint::session_id, session::session_id>() + " WHERE " +
                            col<session::event_id>() + "=");
    statement.bind(eventId);
    statement.append(carClassesPart(carIds, COLUMNS));
    return statement.resultText(connection, COLUMNS);
}

std::string ofTrackBestLaps(DB::Connection& connection, std::int64_t trackConfigId,
                            const std::vector<std::int64_t>& carIds)
{
    constexpr std::size_t COLUMNS = 3;
    DB::Statement statement("SELECT COUNT(*), " + sum(col<best::stint_lap_id>()) + ", " + sum(col<best::time>()) +
                            " FROM " + DB::quotedTable<Model::track_best_lap_t>() + " WHERE " +
                            col<best::track_config_id>() + "=");
    statement.bind(trackConfigId);
    // The car filter is applied to the summary rows as well as the class part, so rows of unlisted
    // cars on the layout do not count.
    statement.append(" AND " + DB::inIdList<best::car_id>(carIds) + carClassesPart(carIds, COLUMNS));
    return statement.resultText(connection, COLUMNS);
}

std::string ofDriver(DB::Connection& connection, std::int64_t userId)
{
    constexpr std::size_t COLUMNS = 4;
    // Four columns: count, newest id and the two sums, which the newest-stint and catalogue parts
    // below also fill to four.
    DB::Statement statement("SELECT COUNT(*), MAX(" + col<stint::session_stint_id>() + "), " +
                            sum(col<stint::laps>()) + ", " + sum(col<stint::valid_laps>()) + " FROM " +
                            DB::quotedTable<Model::session_stint_t>() + " WHERE " + col<stint::user_id>() + "=");
    statement.bind(userId);
    // The newest stints by id, picked from the driver's index entries alone
    // (left to choose, the server may walk the whole table backwards by id
    // for a driver whose stints are all old).
    statement.append(" UNION ALL (SELECT " + col<stint::session_stint_id>() + ", " + col<stint::started_at>() + ", " +
                     col<stint::finished_at>() + ", NULL FROM (SELECT " + col<stint::session_stint_id>() +
                     " AS id_ FROM " + DB::quotedTable<Model::session_stint_t>() + " FORCE INDEX (" +
                     DRIVER_STINTS_INDEX + ") WHERE " + col<stint::user_id>() + "=");
    statement.bind(userId);
    // The first ORDER BY and LIMIT choose which three ids are read; the one appended after the
    // join fixes the order in which they are printed.
    statement.append(" ORDER BY " + col<stint::session_stint_id>() + " DESC LIMIT " +
                     std::to_string(NEWEST_STINTS) + ") AS t INNER JOIN " + DB::quotedTable<Model::session_stint_t>() +
                     " ON " + col<stint::session_stint_id>() + "=t.id_");
    // In one order whatever plan the join gets: a plan that changes with the
    // table's statistics must not move the validator.
    statement.append(" ORDER BY " + col<stint::session_stint_id>() + " DESC LIMIT " + std::to_string(NEWEST_STINTS) +
                     ")");
    // Every car and every layout, with no filter: a car pads two NULLs, while a layout fills the
    // third column with its length and pads one.
    statement.append(" UNION ALL SELECT " + col<car::car_id>() + ", " + col<car::display_name>() +
                     ", NULL, NULL FROM " + DB::quotedTable<Model::car_t>() + " UNION ALL SELECT " +
                     col<track::track_config_id>() + ", " + col<track::display_name>() + ", " + col<track::length>() +
                     ", NULL FROM " + DB::quotedTable<Model::track_config_t>());
    return statement.resultText(connection, COLUMNS);
}

} // namespace Velmora::HTTP::ResultValidator
