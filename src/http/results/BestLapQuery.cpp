// The best-lap queries: the stints' own best laps, clean of cuts and crashes,
// of one event or one track configuration, in the listed cars, one entry per
// driver and car. An event's are reduced while the rows are read; a track's
// come reduced from the summary the writers keep (model/TrackBestLap.hpp), as
// reading every stint a track has seen (100,000 on a busy one) for each
// request grew with the whole history.
//
// The statement has no ORDER BY: ordering the whole join (100,000 rows on a
// busy track) made the server write it to an on-disk temporary table and
// merge-sort it for every request. The fastest row of each driver and car is
// kept with a hash map instead, which is the row the ordered reading kept
// first; of equal times, the lap finished earlier.
#include "results/BestLap.hpp"

#include <cstddef>
#include <functional>
#include <unordered_map>

#include "db/IdList.hpp"
#include "db/Join.hpp"
#include "db/SelectList.hpp"
#include "db/Statement.hpp"
#include "model/Tables.hpp"
#include "model/TimedLap.hpp"

namespace Velmora::HTTP {

namespace {

namespace lap = Model::stint_lap_t_;
namespace stint = Model::session_stint_t_;
namespace best = Model::track_best_lap_t_;
using Model::car_t_::car_class;

// Where an entry's columns come from: a stint's best lap, or the summary row
// of a track configuration.
struct StintBestLap {
    using lap_id = lap::stint_lap_id;
    using user_id = stint::user_id;
    using car_id = stint::car_id;
    using time = lap::time;
    using sector_1 = lap::sector_1;
    using sector_2 = lap::sector_2;
    using sector_3 = lap::sector_3;
    using grip = lap::grip;
    using tyre = lap::tyre;
    using max_speed = lap::max_speed;
    using finished_at = lap::finished_at;
};
struct TrackSummary {
    using lap_id = best::stint_lap_id;
    using user_id = best::user_id;
    using car_id = best::car_id;
    using time = best::time;
    using sector_1 = best::sector_1;
    using sector_2 = best::sector_2;
    using sector_3 = best::sector_3;
    using grip = best::grip;
    using tyre = best::tyre;
    using max_speed = best::max_speed;
    using finished_at = best::finished_at;
};

// An entry's columns, with `Unused` read after the car's class and never used.
template <typename From, typename... Unused>
using EntryColumns =
    DB::SelectList<typename From::lap_id, typename From::user_id, typename From::car_id, car_class, Unused...,
                   typename From::time, typename From::sector_1, typename From::sector_2, typename From::sector_3,
                   typename From::grip, typename From::tyre, typename From::max_speed, typename From::finished_at>;

// best_lap_id is read only to keep the select list of the ranking complete.
using RankingColumns = EntryColumns<StintBestLap, stint::best_lap_id>;
using TrackColumns = EntryColumns<TrackSummary>;

template <typename From, typename Columns>
BestLapEntry entryOf(const typename Columns::Selected& row)
{
    BestLapEntry entry;
    entry.lap_id = row.template get<typename From::lap_id>();
    entry.user_id = row.template get<typename From::user_id>();
    entry.car_id = row.template get<typename From::car_id>();
    entry.car_class = row.template get<car_class>();
    entry.time = static_cast<std::int32_t>(row.template get<typename From::time>());
    entry.sector_1 = static_cast<std::int32_t>(row.template get<typename From::sector_1>());
    entry.sector_2 = static_cast<std::int32_t>(row.template get<typename From::sector_2>());
    entry.sector_3 = static_cast<std::int32_t>(row.template get<typename From::sector_3>());
    entry.grip = static_cast<float>(row.template get<typename From::grip>());
    entry.tyre = row.template get<typename From::tyre>();
    entry.max_speed = static_cast<std::int32_t>(row.template get<typename From::max_speed>());
    entry.finished_at = row.template get<typename From::finished_at>();
    return entry;
}

// The rows of the ranking, in no particular order. `Where` is the event
// column compared with `id`. The car ids were converted from the path as
// integers. Each stint's best lap is the one every result takes
// (Model::TimedLap::bestLapId): never one without a time.
template <typename Where>
DB::Statement rankingStatement(std::int64_t id, const std::vector<std::int64_t>& carIds)
{
    DB::Statement statement("SELECT " + RankingColumns::sql() + " FROM " + DB::quotedTable<Model::event_t>() +
                            DB::innerJoin<Model::session_t_::event_id, Model::event_t_::event_id>() +
                            DB::innerJoin<stint::session_id, Model::session_t_::session_id>() +
                            Model::TimedLap::bestLapOfStints("INNER JOIN") +
                            DB::innerJoin<Model::car_t_::car_id, stint::car_id>() + " WHERE (" +
                            DB::qualified<Where>() + "=");
    statement.bind(id)
        .append(") AND (" + DB::qualified<lap::cuts>() + "=")
        .bind(std::int64_t{0})
        .append(") AND (" + DB::qualified<lap::crashes>() + "=")
        .bind(std::int64_t{0})
        .append(") AND (" + DB::inIdList<stint::car_id>(carIds) + ")");
    return statement;
}

struct DriverAndCar {
    std::int64_t user_id;
    std::int64_t car_id;
    bool operator==(const DriverAndCar&) const = default;
};

struct DriverAndCarHash {
    std::size_t operator()(const DriverAndCar& key) const
    {
        return std::hash<std::int64_t>()(key.user_id) ^ (std::hash<std::int64_t>()(key.car_id) * 0x9e3779b97f4a7c15u);
    }
};

// The summary rows of one track configuration in the listed cars, one per
// driver and car already, in no particular order. A row without a time (from
// a best lap that older writers stored so) is not ranked.
DB::Statement trackStatement(std::int64_t trackConfigId, const std::vector<std::int64_t>& carIds)
{
    DB::Statement statement("SELECT " + TrackColumns::sql() + " FROM " + DB::quotedTable<Model::track_best_lap_t>() +
                            DB::innerJoin<Model::car_t_::car_id, best::car_id>() + " WHERE (" +
                            DB::qualified<best::track_config_id>() + "=");
    statement.bind(trackConfigId)
        .append(") AND (" + Model::TimedLap::hasTime<best::time>() + ") AND (" + DB::inIdList<best::car_id>(carIds) +
                ")");
    return statement;
}

// Keeps the first row of each pair of driver and car in the ranking order
// (the fastest; of equal times, the lap finished earlier, then the lower lap
// id); a row is made an entry only when it is kept.
std::vector<BestLapEntry> fetchRanking(DB::Connection& connection, const DB::Statement& statement)
{
    std::vector<BestLapEntry> entries;
    std::unordered_map<DriverAndCar, std::size_t, DriverAndCarHash> entryOfPair;
    RankingColumns::forEachRow(statement, connection, [&](const RankingColumns::Selected& row) {
        const DriverAndCar pair{row.get<stint::user_id>(), row.get<stint::car_id>()};
        const auto [kept, isNew] = entryOfPair.try_emplace(pair, entries.size());
        if (isNew) {
            entries.push_back(entryOf<StintBestLap, RankingColumns>(row));
            return;
        }
        BestLapEntry& best = entries[kept->second];
        const BestLapEntry::RankingKey key{static_cast<std::int32_t>(row.get<lap::time>()),
                                           row.get<lap::finished_at>(), row.get<lap::stint_lap_id>()};
        if (key < best.rankingKey()) {
            best = entryOf<StintBestLap, RankingColumns>(row);
        }
    });
    return entries;
}

} // namespace

void BestLap::fetchFromEventAndCars(DB::Connection& connection, std::int64_t eventId,
                                    const std::vector<std::int64_t>& carIds, std::uint64_t page,
                                    std::uint64_t perPage)
{
    all_laps = fetchRanking(connection, rankingStatement<Model::event_t_::event_id>(eventId, carIds));
    preparePagination(page, perPage);
}

void BestLap::fetchFromTrackAndCars(DB::Connection& connection, std::int64_t trackConfigId,
                                    const std::vector<std::int64_t>& carIds, std::uint64_t page,
                                    std::uint64_t perPage)
{
    all_laps.clear();
    TrackColumns::forEachRow(trackStatement(trackConfigId, carIds), connection, [&](const TrackColumns::Selected& row) {
        all_laps.push_back(entryOf<TrackSummary, TrackColumns>(row));
    });
    preparePagination(page, perPage);
}

} // namespace Velmora::HTTP
