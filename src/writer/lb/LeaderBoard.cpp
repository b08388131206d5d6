#include "lb/LeaderBoard.hpp"

#include <spdlog/spdlog.h>

#include "util/Util.hpp"

namespace Velmora::LB {

LeaderBoard::LeaderBoard()
    : startTime(Util::currentSqlTimestamp().time_since_epoch().count())
{
}

LeaderBoardID LeaderBoard::indexKey(const LeaderBoardID& id) const
{
    if (isTeamEvent) {
        return {id.teamId, 0, 0};
    }
    return {0, id.userId, id.carId};
}

std::size_t LeaderBoard::find(const LeaderBoardID& id) const
{
    const auto found = index.find(indexKey(id));
    return found == index.end() ? NOT_FOUND : found->second - 1;
}

LeaderBoardEntry& LeaderBoard::appendRow(const LeaderBoardID& id, CONNECTION_STATUS connection, TRACK_STATUS track)
{
    LeaderBoardEntry& row = entries.emplace_back(id, connection, track);
    index[indexKey(id)] = entries.size();
    return row;
}

float LeaderBoard::getNSP(const LeaderBoardID& id)
{
    std::lock_guard lock(mutex);
    const std::size_t position = find(id);
    return position == NOT_FOUND ? 0.0F : entries[position].carState.nsp;
}

CONNECTION_STATUS LeaderBoard::getConnectionStatus(const LeaderBoardID& id)
{
    std::lock_guard lock(mutex);
    const std::size_t position = find(id);
    return position == NOT_FOUND ? CONNECTION_STATUS::DISCONNECTED : entries[position].connectionStatus;
}

void LeaderBoard::handleSessionFeed(const Model::SessionFeed& feed)
{
    if (feed.session_feed_id == 0) {
        return;
    }
    std::lock_guard lock(mutex);
    pendingFeeds.push_back(feed);
}

void LeaderBoard::handleCarInfo(const LeaderBoardID& id, bool connected)
{
    std::lock_guard lock(mutex);
    const std::size_t position = find(id);
    if (connected) {
        if (position == NOT_FOUND) {
            spdlog::warn("Found a connected car without driver connected previously.");
            appendRow(id, CONNECTION_STATUS::CONNECTED, TRACK_STATUS::PIT_LANE);
            return;
        }
        spdlog::warn("Found a connected driver whose status is not loaded.");
        entries[position].connectionStatus = CONNECTION_STATUS::CONNECTED;
        entries[position].id.userId = id.userId;
        return;
    }
    if (position == NOT_FOUND) {
        return;
    }
    LeaderBoardEntry& row = entries[position];
    if (row.connectionStatus == CONNECTION_STATUS::CONNECTED) {
        spdlog::warn("Found a zombie car. Marking it disconnected");
        row.connectionStatus = CONNECTION_STATUS::DISCONNECTED;
    } else if (row.connectionStatus == CONNECTION_STATUS::LOADING) {
        row.connectionStatus = CONNECTION_STATUS::DISCONNECTED;
    }
}

bool LeaderBoard::compareAsRace(const LeaderBoardEntry& a, const LeaderBoardEntry& b)
{
    if (a.laps != b.laps) {
        return a.laps > b.laps;
    }
    // A NaN would make the order inconsistent, which std::sort does not survive.
    return finiteOrZero(a.carState.nsp) > finiteOrZero(b.carState.nsp);
}

bool LeaderBoard::compareAsQuali(const LeaderBoardEntry& a, const LeaderBoardEntry& b)
{
    if (a.connectionStatus != b.connectionStatus) {
        return a.connectionStatus < b.connectionStatus;
    }
    // Rows without a best lap sink to the end of their status group.
    if (a.bestLap.time == 0) {
        return false;
    }
    if (b.bestLap.time == 0) {
        return true;
    }
    return a.bestLap.time < b.bestLap.time;
}

} // namespace Velmora::LB
