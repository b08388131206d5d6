#pragma once

#include <cstdint>

namespace Velmora::DB {
class Connection;
}

namespace Velmora::Model {

// The summary behind a track's best-lap ranking (table `track_best_lap`): per
// track layout, car and driver, the fastest of the stints' best laps without
// cuts or crashes, of equal times the one finished first (then the lower id),
// with the lap's columns the ranking shows. Reading it costs one row per
// driver and car, however many stints the track has seen.
//
// Offers lap `stintLapId` to the summary: it takes the row of its layout, car
// and driver when there is none, when that row has no time, or when it is
// faster. A lap that is not its stint's best lap, has no time (TimedLap), has
// a cut or a crash, or whose stint has no car is left out, so the summary
// follows the rule the ranking of one event reads from the laps. One
// statement: call it in the transaction that stores the lap, after the stint
// took the lap as its best. Offering a lap twice changes nothing, so a
// transaction run again stays exact. Database errors throw.
void offerTrackBestLap(DB::Connection& connection, std::int64_t stintLapId);

// Builds the whole summary anew from every stint's best lap as the results
// take it (TimedLap::bestLapId: the stored one when it has a time, else the
// stint's fastest valid lap), by the rule above, and logs how many rows it
// replaced. For a database whose summary was filled by another rule: the step
// to schema 1.3 as first shipped took best laps of time 0, which then hid the
// driver's timed laps. One transaction; errors reach the caller with it
// rolled back. Whatever the summary held before, the result is the same.
void rebuildTrackBestLaps(DB::Connection& connection);

} // namespace Velmora::Model
