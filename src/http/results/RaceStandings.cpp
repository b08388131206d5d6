// Race standings: one entry per driver and car (per team and car in a team
// event) with the laps of its stints and the time of their lap rows.
#include <string>

#include "db/SelectList.hpp"
#include "db/Statement.hpp"
#include "results/RaceStandingResultEntry.hpp"
#include "results/ResultSql.hpp"

namespace Velmora::HTTP {

namespace {

using namespace ResultSql;

// Columns of the derived table `stints` (one row per stint with a timed lap:
// its laps and valid laps as every result counts them, and the sum of its lap
// times), and the sums per entrant and car over it. A lap without a time
// counts for nothing: not in the laps, not in the time, and a stint with no
// other lap takes no part, as a stint without laps takes none.
using stints_user_id = DB::Computed<"stints.user_id">;
using stints_car_id = DB::Computed<"stints.car_id">;
using entrant_laps = DB::Computed<"SUM(stints.stint_laps)">;
using entrant_valid_laps = DB::Computed<"SUM(stints.stint_valid_laps)">;
using entrant_time = DB::Computed<"SUM(stints.stint_time)">;

// Entrant: the driver of the stints, or the team of their team members.
template <typename Entrant>
using RaceColumns = DB::SelectList<Entrant, stints_car_id, entrant_laps, entrant_valid_laps, entrant_time>;

// One row per entrant and car, in no particular order.
template <typename Entrant>
DB::Statement raceStatement(std::int64_t session_id)
{
    const std::string memberColumn = BY_TEAM<Entrant> ? ", " + col<stint::team_member_id>() : "";
    DB::Statement statement("SELECT " + RaceColumns<Entrant>::sql() + " FROM (SELECT " + col<stint::user_id>() +
                            memberColumn + ", " + col<stint::car_id>() + ", " + stint_laps_with_time::sql() +
                            " AS stint_laps, " + stint_valid_laps_with_time::sql() + " AS stint_valid_laps, SUM(" +
                            col<lap::time>() + ") AS stint_time" + fromStints() + timedLapsOfStints("INNER JOIN") +
                            whereSessionIs());
    statement.bind(session_id);
    statement.append(" GROUP BY " + col<stint::session_stint_id>() + ", " + col<stint::user_id>() + memberColumn +
                     ", " + col<stint::car_id>() + ") AS stints");
    if (BY_TEAM<Entrant>) {
        statement.append(teamMemberOf("stints.team_member_id"));
    }
    return statement.append(" GROUP BY " + DB::selectItem<Entrant>() + ", " + stints_car_id::sql());
}

template <typename Entrant>
std::string raceStandings(DB::Connection& connection, std::int64_t session_id)
{
    using Columns = RaceColumns<Entrant>;
    StandingResult<RaceStandingResultEntry> result;
    Columns::forEachRow(raceStatement<Entrant>(session_id), connection, [&](const typename Columns::Selected& row) {
        RaceStandingResultEntry& entry = result.entries.emplace_back();
        (BY_TEAM<Entrant> ? entry.team_id : entry.user_id) = row.template get<Entrant>();
        entry.car_id = row.template get<stints_car_id>();
        entry.laps = row.template get<entrant_laps>();
        entry.valid_laps = row.template get<entrant_valid_laps>();
        entry.total_time = row.template get<entrant_time>();
    });
    result.sort();
    result.calculateGapAndInterval();
    return result.toString();
}

} // namespace

template <>
std::string StandingResult<RaceStandingResultEntry>::build(DB::Connection& connection, std::int64_t session_id,
                                                          bool byTeam)
{
    return byTeam ? raceStandings<member::team_id>(connection, session_id)
                  : raceStandings<stints_user_id>(connection, session_id);
}

} // namespace Velmora::HTTP
