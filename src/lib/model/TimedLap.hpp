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
//
// A stint's counters (`laps`, `valid_laps`) and its stored best lap are what
// its writer kept, and earlier writers did not keep them by this rule (a
// counter that took a lap being driven, one that left out a lap of time 0, a
// best lap of time 0). So the results count and choose from the lap rows.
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

// The laps a stint has driven on every result: the number of its lap rows
// with a time, whatever its `laps` counter holds. `stintId` is the stint's id
// as the statement names it; the text is a subquery of its own.
std::string lapsWithTime(const std::string& stintId);

// Its valid laps on every result: those of lapsWithTime without a cut or a
// crash (the writer's valid lap), whatever its `valid_laps` counter holds.
std::string validLapsWithTime(const std::string& stintId);

// The id of a stint's best lap on every result: the lap its `best_lap_id`
// names when that lap has a time; when it has none (older writers kept a lap
// of time 0 as a stint's best), the stint's fastest valid lap, of equal ones
// the first driven, as the writer chooses; NULL for a stint without a stored
// best lap or without a valid lap. So a best lap of time 0 hides none of the
// stint's timed laps. `stintId` and `storedBestLapId` are the stint's columns
// as the statement names them.
std::string bestLapId(const std::string& stintId, const std::string& storedBestLapId);

// " <join> `stint_lap` ON `stint_lap`.stint_lap_id=<bestLapId of `session_stint`>":
// each stint of the statement with its best lap; under "LEFT OUTER JOIN" the
// lap columns are NULL for a stint without one.
std::string bestLapOfStints(const std::string& join);

} // namespace Velmora::Model::TimedLap
