// The race lap chart: every entrant's timed laps in the order they were driven.
#include <optional>
#include <string>
#include <utility>

#include "db/Statement.hpp"
#include "results/RaceLapResultEntry.hpp"
#include "results/ResultSql.hpp"

namespace Velmora::HTTP {

namespace {

using namespace ResultSql;

// Entrant id, car id and time of every lap with a time, grouped by entrant
// and car, each group in driving order.
DB::Statement lapsStatement(std::int64_t session_id, bool byTeam)
{
    const std::string entrant = byTeam ? col<member::team_id>() : col<stint::user_id>();
    DB::Statement statement("SELECT " + entrant + ", " + col<stint::car_id>() + ", " + col<lap::time>() +
                            fromStints() + lapsOfStints("INNER JOIN", col<lap::time>() + " <> 0") +
                            (byTeam ? teamMemberOfStints() : std::string()) + whereSessionIs());
    statement.bind(session_id);
    return statement.append(" ORDER BY " + entrant + " ASC, " + col<stint::car_id>() + " ASC, " +
                            col<lap::stint_lap_id>() + " ASC");
}

} // namespace

template <>
std::string StandingResult<RaceLapResultEntry>::build(DB::Connection& connection, std::int64_t session_id,
                                                      bool byTeam)
{
    StandingResult<RaceLapResultEntry> result;
    std::optional<std::pair<std::int64_t, std::int64_t>> current; // entrant and car of the open entry
    // A 24-hour race has tens of thousands of laps: each row is read in place, none kept.
    lapsStatement(session_id, byTeam).forEachRow(connection, 3, [&](const DB::Row& row) {
        const std::pair<std::int64_t, std::int64_t> key{row.integer(0, true), row.integer(1, true)};
        if (key != current) {
            current = key;
            RaceLapResultEntry& entry = result.entries.emplace_back();
            (byTeam ? entry.team_id : entry.user_id) = key.first;
            entry.car_id = key.second;
        }
        result.entries.back().addLap(static_cast<std::int32_t>(row.get<lap::time>(2)));
    });
    result.sort();
    return result.toString();
}

} // namespace Velmora::HTTP
