// Qualifying and practice standings: each stint's best lap, fastest first;
// an entrant's first row gives its lap, the others add their valid laps.
#include <algorithm>
#include <string>

#include "db/Statement.hpp"
#include "results/QualiStandingResultEntry.hpp"
#include "results/ResultSql.hpp"

namespace Velmora::HTTP {

namespace {

using namespace ResultSql;

// One row per stint with its best lap ([team id,] user, car, lap id, time,
// three sectors, valid laps, finish), fastest first, equal times by the
// earlier finish. Stints without a best lap come last, and so does a best lap
// stored with time 0 (written by old writers), which is no time at all.
DB::Statement bestLapsStatement(std::int64_t session_id, bool byTeam)
{
    DB::Statement statement("SELECT " + (byTeam ? col<member::team_id>() + ", " : std::string()) +
                            col<stint::user_id>() + ", " + col<stint::car_id>() + ", " + col<lap::stint_lap_id>() +
                            ", " + col<lap::time>() + ", " + col<lap::sector_1>() + ", " + col<lap::sector_2>() +
                            ", " + col<lap::sector_3>() + ", " + col<stint::valid_laps>() + ", " +
                            col<lap::finished_at>() + fromStints() + bestLapOfStints() +
                            (byTeam ? teamMemberOfStints() : std::string()) + whereSessionIs());
    statement.bind(session_id);
    return statement.append(" ORDER BY -NULLIF(" + col<lap::time>() + ",0) DESC, " + col<lap::finished_at>() +
                            " ASC");
}

QualiStandingResultEntry entryOf(const DB::Row& row, bool byTeam)
{
    const std::size_t first = byTeam ? 1 : 0;
    QualiStandingResultEntry entry;
    entry.team_id = byTeam ? row.integer(0, true) : -1;
    entry.user_id = row.get<stint::user_id>(first);
    entry.car_id = row.get<stint::car_id>(first + 1);
    entry.lap_id = row.integer(first + 2, true); // NULL without a best lap
    entry.best_lap_time = static_cast<std::int32_t>(row.get<lap::time>(first + 3));
    entry.sector_1 = static_cast<std::int32_t>(row.get<lap::sector_1>(first + 4));
    entry.sector_2 = static_cast<std::int32_t>(row.get<lap::sector_2>(first + 5));
    entry.sector_3 = static_cast<std::int32_t>(row.get<lap::sector_3>(first + 6));
    entry.valid_laps = row.get<stint::valid_laps>(first + 7);
    entry.finished_at = row.get<lap::finished_at>(first + 8);
    return entry;
}

// A team has one entry whatever its drivers and cars; a driver one per car.
bool sameEntrant(const QualiStandingResultEntry& a, const QualiStandingResultEntry& b, bool byTeam)
{
    return byTeam ? a.team_id == b.team_id : a.user_id == b.user_id && a.car_id == b.car_id;
}

} // namespace

template <>
std::string StandingResult<QualiStandingResultEntry>::build(DB::Connection& connection, std::int64_t session_id,
                                                  bool byTeam)
{
    StandingResult<QualiStandingResultEntry> result;
    const std::size_t columns = byTeam ? 10 : 9;
    for (const DB::Row& row : bestLapsStatement(session_id, byTeam).fetchAll(connection, columns)) {
        QualiStandingResultEntry entry = entryOf(row, byTeam);
        const auto known = std::find_if(result.entries.begin(), result.entries.end(),
                                        [&](const auto& other) { return sameEntrant(other, entry, byTeam); });
        if (known == result.entries.end()) {
            result.entries.push_back(entry);
        } else {
            known->valid_laps += entry.valid_laps;
        }
    }
    result.calculateGapAndInterval();
    return result.toString();
}

} // namespace Velmora::HTTP
