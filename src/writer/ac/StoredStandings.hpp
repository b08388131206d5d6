#pragma once

#include <cstdint>
#include <vector>

#include "lb/LeaderBoardEntry.hpp"

namespace Velmora::DB {
class Connection;
}

namespace Velmora::AC {

// The live table of a session as its stored stints and laps tell it: what a
// writer that continues the session after a restart starts from, so the table
// counts every lap of the session and no lap is taken for a best it is not.
struct StoredStandings {
    // One row per leaderboard row (per team in a team event, else per driver
    // and car), in the order of their first stint: laps and valid laps as
    // stored, the best clean lap, the best sectors, the last lap time and the
    // chequered flag, disconnected until the race server names the driver
    // again.
    std::vector<LB::LeaderBoardEntry> rows;
    // The session's best clean lap in ms; 0 when it has none.
    std::int32_t bestCleanLap = 0;
};

// Reads the session's stints and laps in one statement. Database errors reach
// the caller. Thread: the caller's, with its connection.
StoredStandings loadStoredStandings(DB::Connection& connection, std::int64_t sessionId, bool isRace,
                                    bool isTeamEvent);

} // namespace Velmora::AC
