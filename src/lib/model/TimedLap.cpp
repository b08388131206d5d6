#include "model/TimedLap.hpp"

namespace Velmora::Model::TimedLap {

namespace {

namespace lap = stint_lap_t_;
namespace stint = session_stint_t_;

// "<alias>.<column>": a column of `stint_lap` read under a name of the subquery's own.
template <typename LapColumn>
std::string of(const std::string& alias)
{
    return alias + "." + std::string(LapColumn::sqlName);
}

// The lap rows of `alias` that count: those with a time; with `valid`, only
// those of them without a cut or a crash.
std::string counted(const std::string& alias, bool valid)
{
    std::string condition = of<lap::time>(alias) + " <> 0";
    if (valid) {
        condition += " AND " + of<lap::cuts>(alias) + " = 0 AND " + of<lap::crashes>(alias) + " = 0";
    }
    return condition;
}

// "(SELECT <what> FROM `stint_lap` AS <alias> WHERE <alias>.stint_id=<stintId> AND <counted><rest>)"
std::string lapsOfStint(const std::string& what, const std::string& alias, const std::string& stintId, bool valid,
                        const std::string& rest = "")
{
    return "(SELECT " + what + " FROM " + DB::quotedTable<stint_lap_t>() + " AS " + alias + " WHERE " +
           of<lap::stint_id>(alias) + "=" + stintId + " AND " + counted(alias, valid) + rest + ")";
}

} // namespace

std::string lapsWithTime(const std::string& stintId)
{
    return lapsOfStint("COUNT(*)", "timed_lap", stintId, false);
}

std::string validLapsWithTime(const std::string& stintId)
{
    return lapsOfStint("COUNT(*)", "valid_lap", stintId, true);
}

std::string bestLapId(const std::string& stintId, const std::string& storedBestLapId)
{
    const std::string fastest = "fastest_lap";
    const std::string fastestValid =
        lapsOfStint(of<lap::stint_lap_id>(fastest), fastest, stintId, true,
                    " ORDER BY " + of<lap::time>(fastest) + ", " + of<lap::stint_lap_id>(fastest) + " LIMIT 1");
    // IF reads the stint's laps only for a stored best lap without a time.
    const std::string stored = "stored_best_lap";
    return "(SELECT IF(" + counted(stored, false) + ", " + of<lap::stint_lap_id>(stored) + ", " + fastestValid +
           ") FROM " + DB::quotedTable<stint_lap_t>() + " AS " + stored + " WHERE " + of<lap::stint_lap_id>(stored) +
           "=" + storedBestLapId + ")";
}

std::string bestLapOfStints(const std::string& join)
{
    return " " + join + " " + DB::quotedTable<stint_lap_t>() + " ON " + DB::qualified<lap::stint_lap_id>() + "=" +
           bestLapId(DB::qualified<stint::session_stint_id>(), DB::qualified<stint::best_lap_id>());
}

} // namespace Velmora::Model::TimedLap
