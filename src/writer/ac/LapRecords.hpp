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

// The rows one completed lap writes, in this order: the lap (inserted), its
// finishing time, its telemetry, a best-lap feed entry, the stint and the
// session. Each record is saved on its own, as the record contract says (a
// refused one is logged and left out, the others are kept), but all of them
// in one transaction with one commit: a savepoint per record instead of a
// transaction each.
//
// Thread: that of the connection (the UDP thread); the records are the car
// slot's and the session's own, not shared.
struct LapRecords {
    Model::StintLap& lap;
    // Saved under the lap's id when it is set; none for a lap that keeps no trace.
    Model::LapTelemetry* telemetry = nullptr;
    Model::SessionStint& stint;
    // The lap is the stint's new best lap: the stint's best_lap_id takes its id.
    bool stintBestLap = false;
    // A best-lap entry to store; none when the lap beat no best time.
    Model::SessionFeed* feed = nullptr;
    Model::Session& session;
};

// Stores the lap's records. Keys taken count only once the commit succeeded:
// when the transaction fails as a whole (a failed commit, a lost connection
// without a retry policy), the records keep the keys they had before (a new
// lap and a new feed entry stay at 0), and the failure is logged at critical
// level. With the connection's retry policy, a transaction lost with the
// connection is run again, whole, once reconnected. Only a failing rollback
// leaves this function, as it leaves a record's save.
void storeLapRecords(DB::Connection& connection, LapRecords& records);

} // namespace Velmora::AC
