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

namespace Velmora::HTTP {

namespace {

namespace lap = Model::stint_lap_t_;
namespace stint = Model::session_stint_t_;
namespace best = Model::track_best_lap_t_;
using Model::car_t_::car_class;

// best_lap_id is read only to keep the select list of the ranking complete.
using RankingColumns =
    DB::SelectList<lap::stint_lap_id, stint::user_id, stint::car_id, car_class, stint::best_lap_id, lap::time,
                   lap::sector_1, lap::sector_2, lap::sector_3, lap::grip, lap::tyre, lap::max_speed,
                   lap::finished_at>;

// The rows of the ranking, in no particular order. `Where` is the event
// column compared with `id`. The car ids were converted from the path as
// integers.
template <typename Where>
DB::Statement rankingStatement(std::int64_t id, const std::vector<std::int64_t>& carIds)
{
    DB::Statement statement("SELECT " + RankingColumns::sql() + " FROM " + DB::quotedTable<Model::event_t>() +
                            DB::innerJoin<Model::session_t_::event_id, Model::event_t_::event_id>() +
                            DB::innerJoin<stint::session_id, Model::session_t_::session_id>() +
                            DB::innerJoin<lap::stint_lap_id, stint::best_lap_id>() +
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

BestLapEntry entryOf(const DB::Row& row)
{
    using Columns = RankingColumns;
    BestLapEntry entry;
    entry.lap_id = Columns::get<lap::stint_lap_id>(row);
    entry.user_id = Columns::get<stint::user_id>(row);
    entry.car_id = Columns::get<stint::car_id>(row);
    entry.car_class = Columns::get<car_class>(row);
    entry.time = static_cast<std::int32_t>(Columns::get<lap::time>(row));
    entry.sector_1 = static_cast<std::int32_t>(Columns::get<lap::sector_1>(row));
    entry.sector_2 = static_cast<std::int32_t>(Columns::get<lap::sector_2>(row));
    entry.sector_3 = static_cast<std::int32_t>(Columns::get<lap::sector_3>(row));
    entry.grip = static_cast<float>(Columns::get<lap::grip>(row));
    entry.tyre = Columns::get<lap::tyre>(row);
    entry.max_speed = static_cast<std::int32_t>(Columns::get<lap::max_speed>(row));
    entry.finished_at = Columns::get<lap::finished_at>(row);
    return entry;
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

using TrackColumns =
    DB::SelectList<best::stint_lap_id, best::user_id, best::car_id, car_class, best::time, best::sector_1,
                   best::sector_2, best::sector_3, best::grip, best::tyre, best::max_speed, best::finished_at>;

// The summary rows of one track configuration in the listed cars, one per
// driver and car already, in no particular order.
DB::Statement trackStatement(std::int64_t trackConfigId, const std::vector<std::int64_t>& carIds)
{
    DB::Statement statement("SELECT " + TrackColumns::sql() + " FROM " + DB::quotedTable<Model::track_best_lap_t>() +
                            DB::innerJoin<Model::car_t_::car_id, best::car_id>() + " WHERE (" +
                            DB::qualified<best::track_config_id>() + "=");
    statement.bind(trackConfigId).append(") AND (" + DB::inIdList<best::car_id>(carIds) + ")");
    return statement;
}

BestLapEntry trackEntryOf(const DB::Row& row)
{
    using Columns = TrackColumns;
    BestLapEntry entry;
    entry.lap_id = Columns::get<best::stint_lap_id>(row);
    entry.user_id = Columns::get<best::user_id>(row);
    entry.car_id = Columns::get<best::car_id>(row);
    entry.car_class = Columns::get<car_class>(row);
    entry.time = static_cast<std::int32_t>(Columns::get<best::time>(row));
    entry.sector_1 = static_cast<std::int32_t>(Columns::get<best::sector_1>(row));
    entry.sector_2 = static_cast<std::int32_t>(Columns::get<best::sector_2>(row));
    entry.sector_3 = static_cast<std::int32_t>(Columns::get<best::sector_3>(row));
    entry.grip = static_cast<float>(Columns::get<best::grip>(row));
    entry.tyre = Columns::get<best::tyre>(row);
    entry.max_speed = static_cast<std::int32_t>(Columns::get<best::max_speed>(row));
    entry.finished_at = Columns::get<best::finished_at>(row);
    return entry;
}

// Keeps the fastest row of each pair of driver and car (of equal times, the
// lap finished earlier); a row is made an entry only when it is kept.
std::vector<BestLapEntry> fetchRanking(DB::Connection& connection, const DB::Statement& statement)
{
    std::vector<BestLapEntry> entries;
    std::unordered_map<DriverAndCar, std::size_t, DriverAndCarHash> entryOfPair;
    statement.forEachRow(connection, RankingColumns::size, [&](const DB::Row& row) {
        const DriverAndCar pair{RankingColumns::get<stint::user_id>(row), RankingColumns::get<stint::car_id>(row)};
        const auto [kept, isNew] = entryOfPair.try_emplace(pair, entries.size());
        if (isNew) {
            entries.push_back(entryOf(row));
            return;
        }
        BestLapEntry& best = entries[kept->second];
        const auto time = RankingColumns::get<lap::time>(row);
        if (time < best.time || (time == best.time && RankingColumns::get<lap::finished_at>(row) < best.finished_at)) {
            best = entryOf(row);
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
    trackStatement(trackConfigId, carIds).forEachRow(connection, TrackColumns::size, [&](const DB::Row& row) {
        all_laps.push_back(trackEntryOf(row));
    });
    preparePagination(page, perPage);
}

} // namespace Velmora::HTTP
