#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "lb/LeaderBoardEntry.hpp"
#include "lb/LeaderBoardID.hpp"
#include "model/SessionFeed.hpp"

namespace Velmora::LB {

// What the table knows of the running session.
struct LeaderBoardSession {
    std::int64_t sessionId = 0;
    bool isRace = false;
    bool isTeamEvent = false;
    float startGrip = -1.0F;
    float currentGrip = -1.0F;
    // The session's elapsed time reported by the race server when it started.
    std::int32_t elapsedMs = 0;
    // Microseconds since the epoch at which `elapsedMs` was taken.
    std::int64_t startTime = 0;
    std::uint16_t sessionTimeMin = 0;
    // The layout's length in metres (ui_track.json); 0 when it is not known.
    std::int32_t trackLength = 0;
};

// What one broadcast sends: the completed table's rows in display order and
// the feed entries taken out of the queue, as far as they fit the message.
struct LeaderBoardSnapshot {
    std::int64_t sessionId = 0;
    // The session's elapsed time at the snapshot.
    std::int32_t elapsedMs = 0;
    std::uint16_t sessionTimeMin = 0;
    bool isRace = false;
    float startGrip = -1.0F;
    float currentGrip = -1.0F;
    std::vector<LeaderBoardEntry> rows;
    std::vector<Model::SessionFeed> feeds;
    // Feed entries thrown away because they could never fit.
    std::size_t droppedFeeds = 0;
};

// The room a snapshot may fill, in the sizes of the message that sends it.
struct SnapshotBudget {
    // Bytes for rows and feed entries together.
    std::size_t room = 0;
    // The most rows, and separately the most feed entries.
    std::size_t maxRecords = 0;
    // Room kept for waiting feed entries; the rows at the bottom give way.
    std::size_t feedReserve = 0;
    std::size_t (*rowBytes)(const LeaderBoardEntry&) = nullptr;
    std::size_t (*feedBytes)(const Model::SessionFeed&) = nullptr;
};

// The live table of the running session, written by the UDP and log threads
// and read once per broadcast tick by the main thread. Every operation takes
// the table's own lock, which is not recursive: an edit passed to `update` or
// `insertOrUpdate` runs under it and must not call back into the table. The
// lock is the last in any lock order (game state first).
class LeaderBoard {
public:
    LeaderBoard();

    // Empties the table (rows and waiting feed entries) for a new session.
    void startSession(const LeaderBoardSession& session);
    LeaderBoardSession session() const;

    // Applies `edit` to the row of `id` under the lock; false when there is no
    // such row. `edit` takes the row, or the row and the session fields.
    template <class Edit>
    bool update(const LeaderBoardID& id, Edit&& edit)
    {
        std::lock_guard lock(mutex_);
        LeaderBoardEntry* row = findRow(id);
        if (row == nullptr) {
            return false;
        }
        apply(*row, edit);
        return true;
    }

    // Appends `fresh` when its id has no row yet, else applies `edit` to that
    // row; true when `fresh` was appended.
    template <class Edit>
    bool insertOrUpdate(const LeaderBoardEntry& fresh, Edit&& edit)
    {
        std::lock_guard lock(mutex_);
        LeaderBoardEntry* row = findRow(fresh.id);
        if (row != nullptr) {
            apply(*row, edit);
            return false;
        }
        appendRow(fresh);
        return true;
    }

    // Appends `fresh` when its id has no row yet; true when it was appended.
    bool insert(const LeaderBoardEntry& fresh);

    // Copies: the row of `id`, its position in the last broadcast's order
    // (rows appended since at the end), and every row in that order.
    std::optional<LeaderBoardEntry> row(const LeaderBoardID& id) const;
    std::optional<std::size_t> position(const LeaderBoardID& id) const;
    std::vector<LeaderBoardEntry> rows() const;
    // The best lap among the rows at the last broadcast of a race (0: none).
    std::int32_t bestLapTime() const;

    float getNSP(const LeaderBoardID& id) const;
    CONNECTION_STATUS getConnectionStatus(const LeaderBoardID& id) const;
    // Queues a saved entry for the next broadcast; an unsaved one (id 0) is dropped.
    void handleSessionFeed(const Model::SessionFeed& feed);
    // The entries waiting for the next broadcast, taken out of the queue.
    std::vector<Model::SessionFeed> takePendingFeeds();
    // Reconciles the row with a car-info reply of the race server.
    void handleCarInfo(const LeaderBoardID& id, bool connected);

    // Completes the table for a broadcast (sort, best marks, gaps, intervals,
    // position changes) and copies into `into` what fits `budget`; the feed
    // entries copied leave the queue. `nowMicros`: microseconds since the epoch.
    void takeSnapshot(LeaderBoardSnapshot& into, std::int64_t nowMicros, const SnapshotBudget& budget);

    static bool compareAsRace(const LeaderBoardEntry& a, const LeaderBoardEntry& b);
    static bool compareAsQuali(const LeaderBoardEntry& a, const LeaderBoardEntry& b);

private:
    template <class Edit>
    void apply(LeaderBoardEntry& row, Edit& edit)
    {
        if constexpr (std::is_invocable_v<Edit&, LeaderBoardEntry&, LeaderBoardSession&>) {
            edit(row, session_);
        } else {
            edit(row);
        }
    }

    // The key rows are indexed by: the team alone in team events, else driver and car.
    LeaderBoardID indexKey(const LeaderBoardID& id) const;
    // Lock held for all of these.
    LeaderBoardEntry* findRow(const LeaderBoardID& id);
    const LeaderBoardEntry* findRow(const LeaderBoardID& id) const;
    void appendRow(const LeaderBoardEntry& fresh);
    void completeTable();
    void updatePositions();
    void copyWhatFits(LeaderBoardSnapshot& into, const SnapshotBudget& budget);

    mutable std::mutex mutex_;
    LeaderBoardSession session_;
    // The best lap among the rows at the last broadcast of a race.
    std::int32_t bestLapTime_ = 0;
    std::vector<LeaderBoardEntry> entries_;
    // Index key -> position in `entries_` + 1.
    std::unordered_map<LeaderBoardID, std::size_t, LeaderBoardIDHash> index_;
    std::vector<Model::SessionFeed> pendingFeeds_;
};

// A float from the race server that can be ordered and subtracted: non-finite values count as 0.
inline float finiteOrZero(float value)
{
    return std::isfinite(value) ? value : 0.0F;
}

} // namespace Velmora::LB
