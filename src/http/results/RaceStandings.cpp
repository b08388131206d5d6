// Race standings: one entry per driver and car (per team and car in a team
// event) with the laps of its stints and the time of their lap rows.
#include <cstddef>
#include <string>

#include "db/Statement.hpp"
#include "results/RaceStandingResultEntry.hpp"
#include "results/ResultSql.hpp"

namespace Velmora::HTTP {

namespace {

using namespace ResultSql;

// The columns of the statement below, in order.
enum Column : std::size_t { ENTRANT, CAR, ENTRANT_LAPS, ENTRANT_VALID_LAPS, ENTRANT_TIME, COLUMNS };

// One row per entrant and car (the columns above). The derived table
// `stints` has one row per stint with lap rows: its counters once (MAX over
// its lap rows) and the sum of its lap times.
DB::Statement raceStatement(std::int64_t session_id, bool byTeam)
{
    const std::string memberColumn = byTeam ? ", " + col<stint::team_member_id>() : "";
    const std::string entrant = byTeam ? col<member::team_id>() : "stints.user_id";
    DB::Statement statement("SELECT " + entrant +
                            ", stints.car_id, SUM(stints.stint_laps) AS entrant_laps, SUM(stints.stint_valid_laps) "
                            "AS entrant_valid_laps, SUM(stints.stint_time) AS entrant_time FROM (SELECT " +
                            col<stint::user_id>() + memberColumn + ", " + col<stint::car_id>() + ", MAX(" +
                            col<stint::laps>() + ") AS stint_laps, MAX(" + col<stint::valid_laps>() +
                            ") AS stint_valid_laps, SUM(" + col<lap::time>() + ") AS stint_time" + fromStints() +
                            lapsOfStints() + whereSessionIs());
    statement.bind(session_id);
    statement.append(" GROUP BY " + col<stint::session_stint_id>() + ", " + col<stint::user_id>() + memberColumn +
                     ", " + col<stint::car_id>() + ") AS stints");
    if (byTeam) {
        statement.append(teamMemberOf("stints.team_member_id"));
    }
    return statement.append(" GROUP BY " + entrant + ", stints.car_id");
}

} // namespace

template <>
std::string StandingResult<RaceStandingResultEntry>::build(DB::Connection& connection, std::int64_t session_id,
                                                  bool byTeam)
{
    StandingResult<RaceStandingResultEntry> result;
    for (const DB::Row& row : raceStatement(session_id, byTeam).fetchAll(connection, COLUMNS)) {
        RaceStandingResultEntry entry;
        (byTeam ? entry.team_id : entry.user_id) = row.integer(ENTRANT, true);
        entry.car_id = row.integer(CAR, true);
        entry.laps = row.integer(ENTRANT_LAPS, true);
        entry.valid_laps = row.integer(ENTRANT_VALID_LAPS, true);
        entry.total_time = row.integer(ENTRANT_TIME, true);
        result.entries.push_back(entry);
    }
    result.sort();
    result.calculateGapAndInterval();
    return result.toString();
}

} // namespace Velmora::HTTP
