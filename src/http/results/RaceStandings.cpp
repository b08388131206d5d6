// Race standings: one entry per driver and car (per team and car in a team
// event) with the laps of its stints and the time of their lap rows.
#include <string>

#include "db/Statement.hpp"
#include "results/RaceStandingResultEntry.hpp"
#include "results/ResultSql.hpp"

namespace Velmora::HTTP {

namespace {

using namespace ResultSql;

// One row per entrant and car: entrant id, car id, laps (c), valid laps (d),
// total time (e). The derived table b has one row per stint with lap rows:
// its counters once (MAX over its lap rows) and the sum of its lap times.
DB::Statement raceStatement(std::int64_t session_id, bool byTeam)
{
    const std::string memberColumn = byTeam ? ", " + col<stint::team_member_id>() : "";
    const std::string entrant = byTeam ? col<member::team_id>() : "b.user_id";
    DB::Statement statement("SELECT " + entrant + ", b.car_id, SUM(b.g) AS c, SUM(b.h) AS d, SUM(b.a) AS e FROM (" +
                            "SELECT " + col<stint::user_id>() + memberColumn + ", " + col<stint::car_id>() +
                            ", MAX(" + col<stint::laps>() + ") AS g, MAX(" + col<stint::valid_laps>() +
                            ") AS h, SUM(" + col<lap::time>() + ") AS a" + fromStints() + lapsOfStints() +
                            whereSessionIs());
    statement.bind(session_id);
    statement.append(" GROUP BY " + col<stint::session_stint_id>() + ", " + col<stint::user_id>() + memberColumn +
                     ", " + col<stint::car_id>() + ") AS b");
    if (byTeam) {
        statement.append(teamMemberOf("b.team_member_id"));
    }
    return statement.append(" GROUP BY " + entrant + ", b.car_id");
}

} // namespace

template <>
std::string StandingResult<RaceStandingResultEntry>::build(DB::Connection& connection, std::int64_t session_id,
                                                  bool byTeam)
{
    StandingResult<RaceStandingResultEntry> result;
    for (const DB::Row& row : raceStatement(session_id, byTeam).fetchAll(connection, 5)) {
        RaceStandingResultEntry entry;
        (byTeam ? entry.team_id : entry.user_id) = row.integer(0, true);
        entry.car_id = row.integer(1, true);
        entry.laps = row.integer(2, true);
        entry.valid_laps = row.integer(3, true);
        entry.total_time = row.integer(4, true);
        result.entries.push_back(entry);
    }
    result.sort();
    result.calculateGapAndInterval();
    return result.toString();
}

} // namespace Velmora::HTTP
