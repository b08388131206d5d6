// The race lap chart: every entrant's timed laps in the order they were driven.
#include <optional>
#include <string>
#include <utility>

#include "db/SelectList.hpp"
#include "db/Statement.hpp"
#include "results/RaceLapResultEntry.hpp"
#include "results/ResultSql.hpp"

namespace Velmora::HTTP {

namespace {

using namespace ResultSql;

// Entrant: the driver of the stint, or the team of its team member.
template <typename Entrant>
using LapColumns = DB::SelectList<Entrant, stint::car_id, lap::time>;

// Every lap with a time, grouped by entrant and car, each group in driving order.
template <typename Entrant>
DB::Statement lapsStatement(std::int64_t session_id)
{
    DB::Statement statement("SELECT " + LapColumns<Entrant>::sql() + fromStints() +
                            timedLapsOfStints("INNER JOIN") +
                            (BY_TEAM<Entrant> ? teamMemberOfStints() : std::string()) + whereSessionIs());
    statement.bind(session_id);
    return statement.append(" ORDER BY " + col<Entrant>() + " ASC, " + col<stint::car_id>() + " ASC, " +
                            col<lap::stint_lap_id>() + " ASC");
}

template <typename Entrant>
std::string lapChart(DB::Connection& connection, std::int64_t session_id)
{
    using Columns = LapColumns<Entrant>;
    StandingResult<RaceLapResultEntry> result;
    std::optional<std::pair<std::int64_t, std::int64_t>> current; // entrant and car of the open entry
    // A 24-hour race has tens of thousands of laps: each row is read in place, none kept.
    Columns::forEachRow(lapsStatement<Entrant>(session_id), connection, [&](const typename Columns::Selected& row) {
        const std::pair<std::int64_t, std::int64_t> key{row.template get<Entrant>(),
                                                        row.template get<stint::car_id>()};
        if (key != current) {
            current = key;
            RaceLapResultEntry& entry = result.entries.emplace_back();
            (BY_TEAM<Entrant> ? entry.team_id : entry.user_id) = key.first;
            entry.car_id = key.second;
        }
        result.entries.back().addLap(static_cast<std::int32_t>(row.template get<lap::time>()));
    });
    result.sort();
    return result.toString();
}

} // namespace

template <>
std::string StandingResult<RaceLapResultEntry>::build(DB::Connection& connection, std::int64_t session_id,
                                                      bool byTeam)
{
    return byTeam ? lapChart<member::team_id>(connection, session_id)
                  : lapChart<stint::user_id>(connection, session_id);
}

} // namespace Velmora::HTTP
