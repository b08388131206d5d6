// Qualifying and practice standings: each stint's best lap, fastest first;
// an entrant's first row gives its lap, the others add their valid laps; a
// team's entry shows the team's car (TeamCar).
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "db/SelectList.hpp"
#include "db/Statement.hpp"
#include "results/QualiStandingResultEntry.hpp"
#include "results/ResultSql.hpp"
#include "results/TeamCar.hpp"

namespace Velmora::HTTP {

namespace {

using namespace ResultSql;

// One stint with its best lap (the lap columns NULL without one), after the
// team of its team member in a team event.
template <typename... Team>
using BestLapColumns =
    DB::SelectList<Team..., stint::session_stint_id, stint::user_id, stint::car_id,
                   DB::OuterJoined<lap::stint_lap_id>, lap::time, lap::sector_1, lap::sector_2, lap::sector_3,
                   stint_valid_laps_with_time, lap::finished_at>;
using DriverColumns = BestLapColumns<>;
using TeamColumns = BestLapColumns<member::team_id>;

// The standings order, in full: the fastest best lap first, equal times by
// the earlier finish. Stints without a best lap (NULL lap columns, a best lap
// without a time included) come last; those, and whatever else ties, in id
// order (entrant, car, stint), so the order never rests on the order the
// server happens to read the rows in.
std::string standingsOrder(bool byTeam)
{
    return " ORDER BY -" + col<lap::time>() + " DESC, " + col<lap::finished_at>() + " ASC, " +
           (byTeam ? col<member::team_id>() + ", " : std::string()) + col<stint::user_id>() + ", " +
           col<stint::car_id>() + ", " + col<stint::session_stint_id>();
}

template <typename Columns>
DB::Statement bestLapsStatement(std::int64_t session_id)
{
    constexpr bool byTeam = Columns::template holds<member::team_id>;
    DB::Statement statement("SELECT " + Columns::sql() + fromStints() + bestLapOfStints() +
                            (byTeam ? teamMemberOfStints() : std::string()) + whereSessionIs());
    statement.bind(session_id);
    return statement.append(standingsOrder(byTeam));
}

template <typename Columns>
QualiStandingResultEntry entryOf(const typename Columns::Selected& row)
{
    QualiStandingResultEntry entry;
    if constexpr (Columns::template holds<member::team_id>) {
        entry.team_id = row.template get<member::team_id>();
    }
    entry.user_id = row.template get<stint::user_id>();
    entry.car_id = row.template get<stint::car_id>();
    entry.lap_id = row.template get<DB::OuterJoined<lap::stint_lap_id>>();
    entry.best_lap_time = static_cast<std::int32_t>(row.template get<lap::time>());
    entry.sector_1 = static_cast<std::int32_t>(row.template get<lap::sector_1>());
    entry.sector_2 = static_cast<std::int32_t>(row.template get<lap::sector_2>());
    entry.sector_3 = static_cast<std::int32_t>(row.template get<lap::sector_3>());
    entry.valid_laps = row.template get<stint_valid_laps_with_time>();
    entry.finished_at = row.template get<lap::finished_at>();
    return entry;
}

// A team has one entry whatever its drivers and cars; a driver one per car.
bool sameEntrant(const QualiStandingResultEntry& a, const QualiStandingResultEntry& b, bool byTeam)
{
    return byTeam ? a.team_id == b.team_id : a.user_id == b.user_id && a.car_id == b.car_id;
}

// The stint of a row, as TeamCar weighs it.
template <typename Columns>
TeamCar::Stint teamStintOf(const typename Columns::Selected& row, const QualiStandingResultEntry& entry)
{
    return {row.template get<stint::session_stint_id>(), entry.user_id, entry.car_id, entry.best_lap_time,
            entry.finished_at};
}

template <typename Columns>
std::string standings(DB::Connection& connection, std::int64_t session_id)
{
    constexpr bool byTeam = Columns::template holds<member::team_id>;
    StandingResult<QualiStandingResultEntry> result;
    std::vector<TeamCar> teamCars; // by entry, in a team event
    Columns::forEachRow(bestLapsStatement<Columns>(session_id), connection, [&](const typename Columns::Selected& row) {
        QualiStandingResultEntry entry = entryOf<Columns>(row);
        const auto known = std::find_if(result.entries.begin(), result.entries.end(),
                                        [&](const auto& other) { return sameEntrant(other, entry, byTeam); });
        const auto index = static_cast<std::size_t>(known - result.entries.begin());
        if (known == result.entries.end()) {
            result.entries.push_back(entry);
            teamCars.emplace_back();
        } else {
            known->valid_laps += entry.valid_laps;
        }
        teamCars[index].offer(teamStintOf<Columns>(row, entry));
    });
    if (byTeam) {
        for (std::size_t i = 0; i < result.entries.size(); ++i) {
            result.entries[i].car_id = teamCars[i].carId();
        }
    }
    result.calculateGapAndInterval();
    return result.toString();
}

} // namespace

template <>
std::string StandingResult<QualiStandingResultEntry>::build(DB::Connection& connection, std::int64_t session_id,
                                                           bool byTeam)
{
    return byTeam ? standings<TeamColumns>(connection, session_id) : standings<DriverColumns>(connection, session_id);
}

} // namespace Velmora::HTTP
