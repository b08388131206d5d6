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
// follows the rule the ranking of one event reads from the laps. One statement: call it in the transaction that stores the lap,
// after the stint took the lap as its best. Offering a lap twice changes
// nothing, so a transaction run again stays exact. Database errors throw.
void offerTrackBestLap(DB::Connection& connection, std::int64_t stintLapId);

} // namespace Velmora::Model
