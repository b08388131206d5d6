#pragma once

#include <string>

#include "db/Column.hpp"
#include "model/Tables.hpp"

// Whether a stored lap has a time. The race server reports some completed laps
// with time 0, and older writers kept such a lap as a stint's best lap; a lap
// row stored while it was being driven holds NULL. Neither is a time: a lap
// without one is never a best lap, and every result leaves it out as if it had
// not been driven (no rank, no count, no total). The statements that need the
// rule take it from here, so that every result applies the same one.
namespace Velmora::Model::TimedLap {

// "<time> <> 0": true for a lap with a time; false or NULL for one without,
// so that a WHERE or an ON clause drops it. TimeColumn is a `time` column of
// `stint_lap` or of `track_best_lap`.
template <typename TimeColumn>
std::string hasTime()
{
    return DB::qualified<TimeColumn>() + " <> 0";
}

// "(<time> <> 0) IS NOT TRUE": 1 for a lap without a time, 0 for one with.
template <typename TimeColumn>
std::string lacksTime()
{
    return "(" + hasTime<TimeColumn>() + ") IS NOT TRUE";
}

// The laps a stint counts that have a time: its laps counter less its
// completed laps stored with time 0 (a lap being driven, NULL, is not in the
// counter). `stintId` and `laps` are the stint's id and its counter as the
// statement names them (an aggregate over a grouped stint, say).
inline std::string lapsWithTime(const std::string& stintId, const std::string& laps)
{
    const std::string untimed = "untimed_lap";
    return "(" + laps + " - (SELECT COUNT(*) FROM " + DB::quotedTable<stint_lap_t>() + " AS " + untimed + " WHERE " +
           untimed + "." + std::string(stint_lap_t_::stint_id::sqlName) + "=" + stintId + " AND " + untimed + "." +
           std::string(stint_lap_t_::time::sqlName) + " = 0))";
}

} // namespace Velmora::Model::TimedLap
