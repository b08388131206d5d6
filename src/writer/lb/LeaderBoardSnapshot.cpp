// Completing the live table for a broadcast and copying what the message sends.
// Everything here runs on the main thread with the table's lock held.
#include "lb/LeaderBoard.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

namespace Velmora::LB {

namespace {

std::int32_t clampToInt32(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    return static_cast<std::int32_t>(std::clamp(value, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                                static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

void keepSmallestNonZero(std::optional<std::int32_t>& smallest, std::int32_t time)
{
    if (time != 0 && (!smallest || time < *smallest)) {
        smallest = time;
    }
}

struct SessionBests {
    std::optional<std::int32_t> sector1, sector2, sector3, lap;
};

// In a race every row counts; otherwise only the drivers on the server.
SessionBests sessionBests(const std::vector<LeaderBoardEntry>& rows, bool isRace)
{
    SessionBests bests;
    for (const LeaderBoardEntry& row : rows) {
        if (!isRace && row.connectionStatus != CONNECTION_STATUS::CONNECTED) {
            continue;
        }
        keepSmallestNonZero(bests.sector1, row.bestSectors.sector1);
        keepSmallestNonZero(bests.sector2, row.bestSectors.sector2);
        keepSmallestNonZero(bests.sector3, row.bestSectors.sector3);
        keepSmallestNonZero(bests.lap, row.bestLap.time);
    }
    return bests;
}

std::uint8_t sectorMark(std::int32_t time, const std::optional<std::int32_t>& sessionBest, std::int32_t personalBest,
                        std::uint8_t sessionBit)
{
    if (sessionBest && time == *sessionBest) {
        return sessionBit;
    }
    if (time != 0 && time == personalBest) {
        return static_cast<std::uint8_t>(sessionBit / 2);
    }
    return 0;
}

// Sets the sector and lap marks; answers the session's best lap, if any.
std::optional<std::int32_t> markBests(std::vector<LeaderBoardEntry>& rows, bool isRace)
{
    const SessionBests bests = sessionBests(rows, isRace);
    for (LeaderBoardEntry& row : rows) {
        // A race marks the lap being driven, other sessions the best lap.
        const LapTimes& shown = isRace ? row.currentLap : row.bestLap;
        row.sectorFlags = static_cast<std::uint8_t>(sectorMark(shown.sector1, bests.sector1, row.bestSectors.sector1, 32)
                                                    | sectorMark(shown.sector2, bests.sector2, row.bestSectors.sector2, 8)
                                                    | sectorMark(shown.sector3, bests.sector3, row.bestSectors.sector3, 2));
        if (row.lapFlag == 3) {
            continue;
        }
        row.lapFlag = 0;
        if (row.lastLapTime == 0) {
            continue;
        }
        if (bests.lap && row.lastLapTime == *bests.lap) {
            row.lapFlag = 2;
        } else if (row.lastLapTime == row.bestLap.time) {
            row.lapFlag = 1;
        }
    }
    return bests.lap;
}

float raceProgress(const LeaderBoardEntry& row)
{
    return static_cast<float>(row.laps) + finiteOrZero(row.carState.nsp);
}

// A lap's length in metres for turning a distance into time before anyone
// has a lap time: the layout's own, 10 km when it is not known.
float lapMetres(std::int32_t trackLength)
{
    return trackLength > 0 ? static_cast<float>(trackLength) : 10000.0F;
}

// Odd values are whole laps (2n + 1), even values milliseconds (2t).
std::int32_t raceDistance(float laps, std::int32_t bestLapTime, float lapLength, std::uint16_t speedAhead)
{
    if (laps >= 1.0F) {
        return clampToInt32(static_cast<double>(std::trunc(laps)) * 2.0 + 1.0);
    }
    if (laps < 0.0F) {
        return 0;
    }
    if (bestLapTime != 0) {
        return clampToInt32(static_cast<double>(std::trunc(laps * static_cast<float>(bestLapTime))) * 2.0);
    }
    // No lap time yet: estimate from the speed of the car ahead.
    const float ms = laps * lapLength * 3600.0F / (static_cast<float>(speedAhead) + 1.0F);
    return clampToInt32(static_cast<double>(std::trunc(ms)) * 2.0);
}

void raceGaps(std::vector<LeaderBoardEntry>& rows, std::int32_t bestLapTime, std::int32_t trackLength)
{
    const float lapLength = lapMetres(trackLength);
    const LeaderBoardEntry& leader = rows.front();
    rows.front().gap = -1;
    rows.front().interval = -1;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        LeaderBoardEntry& row = rows[i];
        const LeaderBoardEntry& ahead = rows[i - 1];
        row.gap = raceDistance(raceProgress(leader) - raceProgress(row), bestLapTime, lapLength,
                               leader.carState.speed);
        if (row.gap % 2 != 0) {
            row.interval = raceDistance(raceProgress(ahead) - raceProgress(row), bestLapTime, lapLength,
                                        ahead.carState.speed);
        } else {
            row.interval = ahead.gap == -1 ? row.gap : row.gap - ahead.gap;
        }
    }
}

// Gaps run within groups of equal connection status, from the group's best lap.
void qualifyingGaps(std::vector<LeaderBoardEntry>& rows)
{
    std::size_t groupStart = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        LeaderBoardEntry& row = rows[i];
        if (i == 0 || row.connectionStatus != rows[i - 1].connectionStatus) {
            groupStart = i;
            row.gap = -1;
        } else {
            row.gap = row.bestLap.time == 0 ? -1 : row.bestLap.time - rows[groupStart].bestLap.time;
        }
        if (row.gap == -1 || row.bestLap.time == 0) {
            row.interval = -1;
        } else {
            row.interval = row.bestLap.time - rows[i - 1].bestLap.time;
        }
    }
}

std::int8_t positionsGained(std::size_t before, std::size_t now)
{
    // Saturated: a row appended at the bottom of a long table can climb more
    // than 127 places, and a wrapped value would show the opposite direction.
    const auto gained = static_cast<std::int64_t>(before) - static_cast<std::int64_t>(now);
    return static_cast<std::int8_t>(std::clamp<std::int64_t>(gained, -128, 127));
}

} // namespace

// The index still holds the positions of the previous broadcast (rows appended
// since are at the end): read them, then store the new ones.
void LeaderBoard::updatePositions()
{
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        LeaderBoardEntry& row = entries_[i];
        std::size_t& stored = index_.at(indexKey(row.id));
        row.positionChange = positionsGained(stored - 1, i);
        stored = i + 1;
    }
}

void LeaderBoard::completeTable()
{
    if (entries_.empty()) {
        index_.clear();
        if (session_.isRace) {
            bestLapTime_ = 0;
        }
        return;
    }
    std::sort(entries_.begin(), entries_.end(), session_.isRace ? &compareAsRace : &compareAsQuali);
    const std::optional<std::int32_t> bestLap = markBests(entries_, session_.isRace);
    if (session_.isRace) {
        bestLapTime_ = bestLap.value_or(0);
        raceGaps(entries_, bestLapTime_, session_.trackLength);
    } else {
        qualifyingGaps(entries_);
    }
    updatePositions();
}

void LeaderBoard::copyWhatFits(LeaderBoardSnapshot& into, const SnapshotBudget& budget)
{
    // An entry that could never fit would hold up every entry behind it.
    into.droppedFeeds = std::erase_if(
        pendingFeeds_, [&budget](const Model::SessionFeed& feed) { return budget.feedBytes(feed) > budget.room; });
    std::size_t feedReserve = 0;
    if (!pendingFeeds_.empty()) {
        std::size_t wanted = 0;
        const std::size_t considered = std::min(pendingFeeds_.size(), budget.maxRecords);
        for (std::size_t i = 0; i < considered; ++i) {
            wanted += budget.feedBytes(pendingFeeds_[i]);
        }
        feedReserve = std::min(wanted, std::max(budget.feedReserve, budget.feedBytes(pendingFeeds_.front())));
    }

    // Rows go in display order; the first that does not fit ends the list.
    std::size_t used = 0;
    std::size_t rowCount = 0;
    for (const LeaderBoardEntry& row : entries_) {
        const std::size_t bytes = budget.rowBytes(row);
        if (rowCount == budget.maxRecords || used + bytes > budget.room - feedReserve) {
            break;
        }
        used += bytes;
        ++rowCount;
    }
    into.rows.assign(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(rowCount));

    // Feed entries go in the order they were queued; what does not fit waits for the next tick.
    std::size_t feedCount = 0;
    for (const Model::SessionFeed& feed : pendingFeeds_) {
        const std::size_t bytes = budget.feedBytes(feed);
        if (feedCount == budget.maxRecords || used + bytes > budget.room) {
            break;
        }
        used += bytes;
        ++feedCount;
    }
    const auto sent = pendingFeeds_.begin() + static_cast<std::ptrdiff_t>(feedCount);
    into.feeds.assign(std::make_move_iterator(pendingFeeds_.begin()), std::make_move_iterator(sent));
    pendingFeeds_.erase(pendingFeeds_.begin(), sent);
}

void LeaderBoard::takeSnapshot(LeaderBoardSnapshot& into, std::int64_t nowMicros, const SnapshotBudget& budget)
{
    std::lock_guard lock(mutex_);
    completeTable();
    into.sessionId = session_.sessionId;
    into.isRace = session_.isRace;
    into.startGrip = session_.startGrip;
    into.currentGrip = session_.currentGrip;
    into.sessionTimeMin = session_.sessionTimeMin;
    into.elapsedMs = static_cast<std::int32_t>((nowMicros - session_.startTime) / 1000 + session_.elapsedMs);
    copyWhatFits(into, budget);
}

} // namespace Velmora::LB
