#include "model/TrackBestLap.hpp"

#include <string>
#include <tuple>

#include <spdlog/spdlog.h>

#include "db/Join.hpp"
#include "db/SelectList.hpp"
#include "db/Statement.hpp"
#include "db/Transaction.hpp"
#include "model/Tables.hpp"
#include "model/TimedLap.hpp"

namespace Velmora::Model {

namespace {

namespace best = track_best_lap_t_;
namespace lap = stint_lap_t_;
namespace stint = session_stint_t_;

// "track_config_id, car_id, ...": the summary's columns in table order.
std::string columnNames()
{
    std::string list;
    std::apply(
        [&list](auto... columns) {
            ((list += (list.empty() ? "" : ", ") + std::string(decltype(columns)::sqlName)), ...);
        },
        typename track_best_lap_t::columns{});
    return list;
}

// "VALUES(time)": the value the offered row brings for column C.
template <typename C>
std::string offered()
{
    return "VALUES(" + std::string(C::sqlName) + ")";
}

// A stint's lap as a summary row, in the summary's column order, each item
// named as the summary's column (the driver of a stint without one is 0).
std::string summaryRowOfLap()
{
    return DB::qualified<event_t_::track_config_id>() + ", " + DB::qualified<stint::car_id>() + ", COALESCE(" +
           DB::qualified<stint::user_id>() + ", 0) AS " + std::string(best::user_id::sqlName) + ", " +
           DB::SelectList<lap::stint_lap_id, lap::time, lap::sector_1, lap::sector_2, lap::sector_3, lap::grip,
                          lap::tyre, lap::max_speed, lap::finished_at>::sql();
}

// " INNER JOIN `session` ... INNER JOIN `event` ...": the layout of each stint.
std::string layoutOfStints()
{
    return DB::innerJoin<session_t_::session_id, stint::session_id>() +
           DB::innerJoin<event_t_::event_id, session_t_::event_id>();
}

// The offered lap as a summary row, in the summary's column order.
std::string offeredRow()
{
    return "SELECT " + summaryRowOfLap() + " FROM " + DB::quotedTable<stint_lap_t>() +
           DB::innerJoin<stint::session_stint_id, lap::stint_id>() + layoutOfStints();
}

// Every stint's best lap (TimedLap::bestLapId) that the summary takes, as
// summary rows, each numbered `n_` within its layout, car and driver in the
// order the summary keeps the fastest (1: the one it holds).
std::string rankedBestLaps()
{
    const std::string order = DB::qualified<lap::time>() + ", " + DB::qualified<lap::finished_at>() + ", " +
                              DB::qualified<lap::stint_lap_id>();
    return "SELECT " + summaryRowOfLap() + ", ROW_NUMBER() OVER (PARTITION BY " +
           DB::qualified<event_t_::track_config_id>() + ", " + DB::qualified<stint::car_id>() + ", COALESCE(" +
           DB::qualified<stint::user_id>() + ", 0) ORDER BY " + order + ") AS n_ FROM " +
           DB::quotedTable<session_stint_t>() + TimedLap::bestLapOfStints("INNER JOIN") + layoutOfStints() +
           " WHERE " + DB::qualified<lap::cuts>() + " = 0 AND " + DB::qualified<lap::crashes>() + " = 0 AND " +
           DB::qualified<stint::car_id>() + " IS NOT NULL";
}

// Assignments are made left to right: the lap id decides first, on the
// stored values; every other column then follows whether it changed. A
// stored row without a time (filled from a best lap older writers stored so)
// holds no best lap: any offered lap, which has one, takes its place.
std::string keepFaster()
{
    const std::string id = DB::qualified<best::stint_lap_id>();
    const std::string time = DB::qualified<best::time>();
    const std::string finished = DB::qualified<best::finished_at>();
    std::string update = " ON DUPLICATE KEY UPDATE " + id + "=IF(" + TimedLap::lacksTime<best::time>() + " OR (" +
                         offered<best::time>() + ", " + offered<best::finished_at>() + ", " +
                         offered<best::stint_lap_id>() + ") < (" + time + ", " + finished + ", " + id + "), " +
                         offered<best::stint_lap_id>() + ", " + id + ")";
    std::apply(
        [&](auto... columns) {
            ((update += ", " + DB::qualified<decltype(columns)>() + "=IF(" + id + "=" +
                        offered<best::stint_lap_id>() + ", " + offered<decltype(columns)>() + ", " +
                        DB::qualified<decltype(columns)>() + ")"),
             ...);
        },
        std::tuple<best::time, best::sector_1, best::sector_2, best::sector_3, best::grip, best::tyre, best::max_speed,
                   best::finished_at>{});
    return update;
}

} // namespace

void offerTrackBestLap(DB::Connection& connection, std::int64_t stintLapId)
{
    DB::Statement statement("INSERT INTO " + DB::quotedTable<track_best_lap_t>() + " (" + columnNames() +
                            ") " + offeredRow() + " WHERE " + DB::qualified<lap::stint_lap_id>() + "=");
    statement.bind(stintLapId)
        .append(" AND " + DB::qualified<stint::best_lap_id>() + "=" + DB::qualified<lap::stint_lap_id>() + " AND " +
                DB::qualified<lap::cuts>() + "=")
        .bind(std::int64_t{0})
        .append(" AND " + DB::qualified<lap::crashes>() + "=")
        .bind(std::int64_t{0})
        .append(" AND " + TimedLap::hasTime<lap::time>() + " AND " + DB::qualified<stint::car_id>() + " IS NOT NULL" +
                keepFaster());
    statement.execute(connection);
}

void rebuildTrackBestLaps(DB::Connection& connection)
{
    const std::string table = DB::quotedTable<track_best_lap_t>();
    DB::Transaction transaction(connection);
    const auto withoutTime = DB::Statement("DELETE FROM " + table + " WHERE " + TimedLap::lacksTime<best::time>())
                                 .execute(connection);
    const auto replaced = DB::Statement("DELETE FROM " + table).execute(connection);
    const auto rebuilt = DB::Statement("INSERT INTO " + table + " (" + columnNames() + ") SELECT " + columnNames() +
                                       " FROM (" + rankedBestLaps() + ") AS ranked WHERE ranked.n_ = 1")
                             .execute(connection);
    transaction.commit();
    spdlog::info("Rebuilt the best laps of the tracks from the stints' best laps: {} rows in place of {}, {} of "
                 "which had no time",
                 rebuilt, withoutTime + replaced, withoutTime);
}

} // namespace Velmora::Model
