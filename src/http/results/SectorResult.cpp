#include "results/SectorResult.hpp"

#include "db/SelectList.hpp"
#include "db/Statement.hpp"
#include "results/ResultSql.hpp"

namespace Velmora::HTTP {

namespace {

using namespace ResultSql;

// The best time of one sector on clean laps: the smallest that is known. A
// lap in progress across a writer restart, or one whose sector datagram was
// lost, is stored with a sector of 0, which is no time, not the fastest; NULL
// when no clean lap has a time for the sector.
template <typename Sector>
std::string bestKnown(const char* alias)
{
    return "MIN(NULLIF(" + col<Sector>() + ", 0)) AS " + alias;
}

// One part of the union: per entrant and car, the best sectors of clean timed
// laps, or zeros for stints without timed laps and laps with a cut or a crash.
// Only laps with a time are joined: a stint whose laps have none is a stint
// without laps.
std::string sectorPart(const std::string& entrant, bool byTeam, bool clean)
{
    const std::string sectors = clean ? bestKnown<lap::sector_1>("s1") + ", " + bestKnown<lap::sector_2>("s2") + ", " +
                                            bestKnown<lap::sector_3>("s3")
                                      : "0 AS s1, 0 AS s2, 0 AS s3";
    return "SELECT " + entrant + " AS k, " + col<stint::car_id>() + " AS car_id, " + sectors + fromStints() +
           timedLapsOfStints(clean ? "INNER JOIN" : "LEFT OUTER JOIN") +
           (byTeam ? teamMemberOfStints() : std::string()) + whereSessionIs();
}

std::string sectorPartCondition(const std::string& entrant, bool clean)
{
    const std::string condition =
        clean ? " AND " + col<lap::cuts>() + " = 0 AND " + col<lap::crashes>() + " = 0"
              : " AND (" + col<lap::stint_id>() + " IS NULL OR " + col<lap::cuts>() + " <> 0 OR " +
                    col<lap::crashes>() + " <> 0)";
    return condition + " GROUP BY " + entrant + ", " + col<stint::car_id>();
}

// Columns of the union `u` of both parts, and the best of each sector per
// entrant and car over it: the larger of the clean best and the zero of the
// other part, NULL (no time) when only clean laps without it are there.
using union_entrant = DB::Computed<"u.k">;
using union_car_id = DB::Computed<"u.car_id">;
using best_sector_1 = DB::Computed<"MAX(u.s1)">;
using best_sector_2 = DB::Computed<"MAX(u.s2)">;
using best_sector_3 = DB::Computed<"MAX(u.s3)">;
using SectorColumns = DB::SelectList<union_entrant, union_car_id, best_sector_1, best_sector_2, best_sector_3>;

// Entrant id, car id and the best time of sectors 1, 2 and 3 (0 for none).
DB::Statement sectorsStatement(std::int64_t session_id, bool byTeam)
{
    const std::string entrant = byTeam ? col<member::team_id>() : col<stint::user_id>();
    DB::Statement statement("SELECT " + SectorColumns::sql() + " FROM (" + sectorPart(entrant, byTeam, true));
    statement.bind(session_id);
    statement.append(sectorPartCondition(entrant, true) + " UNION ALL " + sectorPart(entrant, byTeam, false));
    statement.bind(session_id);
    return statement.append(sectorPartCondition(entrant, false) + ") AS u GROUP BY " + union_entrant::sql() + ", " +
                            union_car_id::sql());
}

} // namespace

std::string SectorResult::buildNonTeamSectors(DB::Connection& connection, std::int64_t session_id)
{
    return build(connection, session_id, false);
}

std::string SectorResult::buildTeamSectors(DB::Connection& connection, std::int64_t session_id)
{
    return build(connection, session_id, true);
}

std::string SectorResult::build(DB::Connection& connection, std::int64_t session_id, bool byTeam)
{
    SectorResult result;
    const auto statement = sectorsStatement(session_id, byTeam);
    SectorColumns::forEachRow(statement, connection, [&](const SectorColumns::Selected& row) {
        const std::int64_t key = row.get<union_entrant>();
        const std::int64_t team_id = byTeam ? key : -1;
        const std::int64_t user_id = byTeam ? -1 : key;
        const std::int64_t car_id = row.get<union_car_id>();
        const auto s1 = static_cast<std::int32_t>(row.get<best_sector_1>());
        const auto s2 = static_cast<std::int32_t>(row.get<best_sector_2>());
        const auto s3 = static_cast<std::int32_t>(row.get<best_sector_3>());
        result.sector1.entries.emplace_back(team_id, user_id, car_id, s1);
        result.sector2.entries.emplace_back(team_id, user_id, car_id, s2);
        // Without a sector-3 time only an entrant without any time is listed.
        if (s3 != 0 || (s1 == 0 && s2 == 0)) {
            result.sector3.entries.emplace_back(team_id, user_id, car_id, s3);
        }
    });
    result.sort();
    result.calculateGapAndInterval();
    return result.toString();
}

void SectorResult::sort()
{
    sector1.sort();
    sector2.sort();
    sector3.sort();
}

void SectorResult::calculateGapAndInterval()
{
    sector1.calculateGapAndInterval();
    sector2.calculateGapAndInterval();
    sector3.calculateGapAndInterval();
}

std::string SectorResult::toString() const
{
    return "{  \"sector1\":" + arrayToString(sector1) + ", \"sector2\":" + arrayToString(sector2) +
           ", \"sector3\":" + arrayToString(sector3) + "}";
}

} // namespace Velmora::HTTP
