/*
 * Keeps the session's rows in a vector, with a hash index from each key to its position plus one.
 * Each public method takes the mutex, while findRow, appendRow and indexKey assume it is already
 * held. Feed entries wait in a queue until takePendingFeeds empties it, and the two comparators
 * order the rows for races and for qualifying.
 */
#include "lb/LeaderBoard.hpp"

#include <utility>

#include <spdlog/spdlog.h>

#include "util/Util.hpp"

namespace Velmora::LB {

LeaderBoard::LeaderBoard()
{
    // Stamps a start time so that a table read before the first startSession still has one.
    session_.startTime = Util::currentSqlTimestamp().time_since_epoch().count();
}

void LeaderBoard::startSession(const LeaderBoardSession& session)
{
    std::lock_guard lock(mutex_);
    // Rows, index and feeds are cleared together, so no index entry is left pointing past the
    // emptied vector.
    index_.clear();
    entries_.clear();
    pendingFeeds_.clear();
    session_ = session;
}

LeaderBoardSession LeaderBoard::session() const
{
    std::lock_guard lock(mutex_);
    return session_;
}

LeaderBoardID LeaderBoard::indexKey(const LeaderBoardID& id) const
{
    if (session_.isTeamEvent) {
        // Example: team 7, user 3, car 2 is keyed {7, 0, 0} in a team event, so all of the team's
        // drivers share one row, and {0, 3, 2} otherwise.
        return {id.teamId, 0, 0};
    }
    return {0, id.userId, id.carId};
}

LeaderBoardEntry* LeaderBoard::findRow(const LeaderBoardID& id)
{
    const auto found = index_.find(indexKey(id));
    // The pointer stays valid only while the lock is held and until the next append, which may
    // reallocate the vector.
    return found == index_.end() ? nullptr : &entries_[found->second - 1];
}

const LeaderBoardEntry* LeaderBoard::findRow(const LeaderBoardID& id) const
{
    const auto found = index_.find(indexKey(id));
    return found == index_.end() ? nullptr : &entries_[found->second - 1];
}

void LeaderBoard::appendRow(const LeaderBoardEntry& fresh)
{
    entries_.push_back(fresh);
    // After the push, size() equals the new row's position plus one, which is what the index
    // stores.
    index_[indexKey(fresh.id)] = entries_.size();
}

bool LeaderBoard::insert(const LeaderBoardEntry& fresh)
{
    return insertOrUpdate(fresh, [](LeaderBoardEntry&) {});
}

std::optional<LeaderBoardEntry> LeaderBoard::row(const LeaderBoardID& id) const
{
    std::lock_guard lock(mutex_);
    const LeaderBoardEntry* found = findRow(id);
    return found == nullptr ? std::nullopt : std::optional<LeaderBoardEntry>(*found);
}

std::optional<std::size_t> LeaderBoard::position(const LeaderBoardID& id) const
{
    std::lock_guard lock(mutex_);
    const LeaderBoardEntry* found = findRow(id);
    return found == nullptr ? std::nullopt : std::optional<std::size_t>(found - entries_.data());
}

std::vector<LeaderBoardEntry> LeaderBoard::rows() const
{
    std::lock_guard lock(mutex_);
    return entries_;
}

std::int32_t LeaderBoard::bestLapTime() const
{
    std::lock_guard lock(mutex_);
    return bestLapTime_;
}

float LeaderBoard::getNSP(const LeaderBoardID& id) const
{
    std::lock_guard lock(mutex_);
    const LeaderBoardEntry* found = findRow(id);
    return found == nullptr ? 0.0F : found->carState.nsp;
}

CONNECTION_STATUS LeaderBoard::getConnectionStatus(const LeaderBoardID& id) const
{
    std::lock_guard lock(mutex_);
    const LeaderBoardEntry* found = findRow(id);
    return found == nullptr ? CONNECTION_STATUS::DISCONNECTED : found->connectionStatus;
}

void LeaderBoard::handleSessionFeed(const Model::SessionFeed& feed)
{
    if (feed.session_feed_id == 0) {
        return;
    }
    std::lock_guard lock(mutex_);
    pendingFeeds_.push_back(feed);
}

std::vector<Model::SessionFeed> LeaderBoard::takePendingFeeds()
{
    std::lock_guard lock(mutex_);
    // Swaps in an empty queue, so each entry is handed out only once.
    return std::exchange(pendingFeeds_, {});
}

void LeaderBoard::handleCarInfo(const LeaderBoardID& id, bool connected)
{
    std::lock_guard lock(mutex_);
    LeaderBoardEntry* row = findRow(id);
    if (connected) {
        if (row == nullptr) {
            spdlog::warn("Found a connected car without driver connected previously.");
            appendRow(LeaderBoardEntry(id, CONNECTION_STATUS::CONNECTED, TRACK_STATUS::PIT_LANE));
            return;
        }
        spdlog::warn("Found a connected driver whose status is not loaded.");
        row->connectionStatus = CONNECTION_STATUS::CONNECTED;
        // In a team event the key ignores the user, so this records which driver the reply reports
        // for the team's row.
        row->id.userId = id.userId;
        return;
    }
    if (row == nullptr) {
        return;
    }
    // A car the server reports as not connected ends up DISCONNECTED whether it was CONNECTED or
    // LOADING; any other status is left unchanged.
    if (row->connectionStatus == CONNECTION_STATUS::CONNECTED) {
        spdlog::warn("Found a zombie car. Marking it disconnected");
        row->connectionStatus = CONNECTION_STATUS::DISCONNECTED;
    } else if (row->connectionStatus == CONNECTION_STATUS::LOADING) {
        row->connectionStatus = CONNECTION_STATUS::DISCONNECTED;
    }
}

bool LeaderBoard::compareAsRace(const LeaderBoardEntry& a, const LeaderBoardEntry& b)
{
    if (a.laps != b.laps) {
        // More laps always rank first, so 5 laps at nsp 0.2 beats 4 laps at 0.9. The nsp only
        // decides between rows with equal laps.
        return a.laps > b.laps;
    }
    // A NaN would make the order inconsistent, which std::sort does not survive.
    return finiteOrZero(a.carState.nsp) > finiteOrZero(b.carState.nsp);
}

bool LeaderBoard::compareAsQuali(const LeaderBoardEntry& a, const LeaderBoardEntry& b)
{
    if (a.connectionStatus != b.connectionStatus) {
        // Lower CONNECTION_STATUS values come first.
        return a.connectionStatus < b.connectionStatus;
    }
    // Rows without a best lap sink to the end of their status group.
    if (a.bestLap.time == 0) {
        // Two rows without a lap compare as equal, which keeps the ordering strict weak. A 92000
        // lap against 0 puts the 92000 row first.
        return false;
    }
    if (b.bestLap.time == 0) {
        return true;
    }
    return a.bestLap.time < b.bestLap.time;
}

} // namespace Velmora::LB
