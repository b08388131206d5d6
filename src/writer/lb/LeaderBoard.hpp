#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "lb/LeaderBoardEntry.hpp"
#include "lb/LeaderBoardID.hpp"
#include "model/SessionFeed.hpp"

namespace Velmora::LB {

// The live table of the running session. Every field is guarded by `mutex`,
// which is not recursive: `find` and `appendRow` expect the caller to hold it,
// the other operations take it themselves.
class LeaderBoard {
public:
    // What `find` answers for an id without a row.
    static constexpr std::size_t NOT_FOUND = 100000000;

    LeaderBoard();

    // The key rows are indexed by: the team alone in team events, else driver and car.
    LeaderBoardID indexKey(const LeaderBoardID& id) const;
    // Caller holds `mutex`. Position of the row in `entries`, or NOT_FOUND.
    std::size_t find(const LeaderBoardID& id) const;
    // Caller holds `mutex`. Appends a new row and records it in `index`.
    LeaderBoardEntry& appendRow(const LeaderBoardID& id, CONNECTION_STATUS connection, TRACK_STATUS track);

    float getNSP(const LeaderBoardID& id);
    CONNECTION_STATUS getConnectionStatus(const LeaderBoardID& id);
    // Queues a saved entry for the next broadcast; an unsaved one (id 0) is dropped.
    void handleSessionFeed(const Model::SessionFeed& feed);
    // Reconciles the row with a car-info reply of the race server.
    void handleCarInfo(const LeaderBoardID& id, bool connected);

    static bool compareAsRace(const LeaderBoardEntry& a, const LeaderBoardEntry& b);
    static bool compareAsQuali(const LeaderBoardEntry& a, const LeaderBoardEntry& b);

    std::int64_t sessionId = 0;
    bool isRace = false;
    bool isTeamEvent = false;
    float startGrip = -1.0F;
    float currentGrip = -1.0F;
    std::int32_t elapsedMs = 0;
    // Microseconds since the epoch at which `elapsedMs` was taken.
    std::int64_t startTime = 0;
    std::uint16_t sessionTimeMin = 0;
    std::int32_t bestLapTime = 0;
    std::mutex mutex;
    std::vector<LeaderBoardEntry> entries;
    // Index key -> position in `entries` + 1.
    std::unordered_map<LeaderBoardID, std::size_t, LeaderBoardIDHash> index;
    std::vector<Model::SessionFeed> pendingFeeds;
};

// A float from the race server that can be ordered and subtracted: non-finite values count as 0.
inline float finiteOrZero(float value)
{
    return std::isfinite(value) ? value : 0.0F;
}

} // namespace Velmora::LB
