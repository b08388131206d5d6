#pragma once

#include "model/LapTelemetry.hpp"
#include "model/Session.hpp"
#include "model/SessionFeed.hpp"
#include "model/SessionStint.hpp"
#include "model/StintLap.hpp"

namespace Velmora::DB {
class Connection;
}

namespace Velmora::AC {

// The rows one completed lap writes, in this order: the lap (inserted with the
// finishing time it carries), its telemetry, a best-lap feed entry, the stint, the track's
// best-lap summary (for a new best lap of the stint, model/TrackBestLap.hpp)
// and the session. Each record is saved on its own, as the record contract says (a
// refused one is logged and left out, the others are kept), but all of them
// in one transaction with one commit. Each record is one statement, which the
// server undoes by itself when it refuses it, so no savepoints are needed.
//
// The stint counts the lap (laps, and valid_laps for a clean one) and takes it
// as its best lap only when the lap's row is written: a stint never shows more
// laps than it has rows. Telemetry and the feed entry go with the lap's row.
//
// Thread: that of the connection (the UDP thread); the records are the car
// slot's and the session's own, not shared.
struct LapRecords {
    // Carries its completion time in finished_at.
    Model::StintLap& lap;
    // Saved under the lap's id when it is set; none for a lap that keeps no trace.
    Model::LapTelemetry* telemetry = nullptr;
    Model::SessionStint& stint;
    // The lap counts as a valid lap of the stint.
    bool clean = false;
    // The lap is the stint's new best lap: the stint's best_lap_id takes its id.
    bool stintBestLap = false;
    // A best-lap entry to store; none when the lap beat no best time.
    Model::SessionFeed* feed = nullptr;
    Model::Session& session;
};

// Stores the lap's records and answers whether the lap's row was committed.
// Keys and counts taken count only once the commit succeeded: when the
// transaction fails as a whole (a failed commit, a lost connection without a
// retry policy), the records keep the keys and stint counts they had before (a
// new lap and a new feed entry stay at 0), and the failure is logged at
// critical level. With the connection's retry policy, a transaction that
// failed for now is run again, whole, and exactly once: a COMMIT cut off with
// the connection is run again only when the lap's row is not there. Only a
// failing rollback leaves this function, as it leaves a record's save.
bool storeLapRecords(DB::Connection& connection, LapRecords& records);

} // namespace Velmora::AC
