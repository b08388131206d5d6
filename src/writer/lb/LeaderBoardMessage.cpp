#include "lb/LeaderBoardMessage.hpp"

#include "ac/GameState.hpp"
#include "lb/LeaderBoardServer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <spdlog/spdlog.h>

#include "util/Util.hpp"

namespace Velmora::LB {

namespace {

// --- completing the table (lock held) ----------------------------------------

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
SessionBests sessionBests(const LeaderBoard& board)
{
    SessionBests bests;
    for (const LeaderBoardEntry& row : board.entries) {
        if (!board.isRace && row.connectionStatus != CONNECTION_STATUS::CONNECTED) {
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

void markBests(LeaderBoard& board)
{
    const SessionBests bests = sessionBests(board);
    for (LeaderBoardEntry& row : board.entries) {
        // A race marks the lap being driven, other sessions the best lap.
        const LapTimes& shown = board.isRace ? row.currentLap : row.bestLap;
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
    if (board.isRace) {
        board.bestLapTime = bests.lap.value_or(0);
    }
}

float raceProgress(const LeaderBoardEntry& row)
{
    return static_cast<float>(row.laps) + finiteOrZero(row.carState.nsp);
}

// Odd values are whole laps (2n + 1), even values milliseconds (2t).
std::int32_t raceDistance(float laps, std::int32_t bestLapTime, std::uint16_t speedAhead)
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
    const float ms = laps * 10000.0F * 3600.0F / (static_cast<float>(speedAhead) + 1.0F);
    return clampToInt32(static_cast<double>(std::trunc(ms)) * 2.0);
}

void raceGaps(LeaderBoard& board)
{
    std::vector<LeaderBoardEntry>& rows = board.entries;
    const LeaderBoardEntry& leader = rows.front();
    rows.front().gap = -1;
    rows.front().interval = -1;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        LeaderBoardEntry& row = rows[i];
        const LeaderBoardEntry& ahead = rows[i - 1];
        row.gap = raceDistance(raceProgress(leader) - raceProgress(row), board.bestLapTime, leader.carState.speed);
        if (row.gap % 2 != 0) {
            row.interval = raceDistance(raceProgress(ahead) - raceProgress(row), board.bestLapTime, ahead.carState.speed);
        } else {
            row.interval = ahead.gap == -1 ? row.gap : row.gap - ahead.gap;
        }
    }
}

// Gaps run within groups of equal connection status, from the group's best lap.
void qualifyingGaps(LeaderBoard& board)
{
    std::vector<LeaderBoardEntry>& rows = board.entries;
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

// The index still holds the positions of the previous broadcast (and of rows
// appended since); read them, then store the new ones.
void updatePositions(LeaderBoard& board)
{
    bool complete = board.index.size() == board.entries.size();
    for (std::size_t i = 0; i < board.entries.size(); ++i) {
        LeaderBoardEntry& row = board.entries[i];
        const auto found = board.index.find(board.indexKey(row.id));
        if (found == board.index.end()) {
            row.positionChange = 0;
            complete = false;
            continue;
        }
        row.positionChange = positionsGained(found->second - 1, i);
        found->second = i + 1;
    }
    if (complete) {
        return;
    }
    board.index.clear();
    for (std::size_t i = 0; i < board.entries.size(); ++i) {
        board.index[board.indexKey(board.entries[i].id)] = i + 1;
    }
}

void completeTable(LeaderBoard& board)
{
    if (board.entries.empty()) {
        board.index.clear();
        if (board.isRace) {
            board.bestLapTime = 0;
        }
        return;
    }
    std::sort(board.entries.begin(), board.entries.end(),
              board.isRace ? &LeaderBoard::compareAsRace : &LeaderBoard::compareAsQuali);
    markBests(board);
    if (board.isRace) {
        raceGaps(board);
    } else {
        qualifyingGaps(board);
    }
    updatePositions(board);
}

// --- sizes ---------------------------------------------------------------------

std::string_view sentTyre(const std::string& tyre, std::string& cut)
{
    if (tyre.size() <= LeaderBoardMessage::MAX_TYRE_BYTES) {
        return tyre;
    }
    cut = Util::truncateUtf8(tyre, LeaderBoardMessage::MAX_TYRE_BYTES);
    return cut;
}

std::size_t rowBytes(const LeaderBoardEntry& row)
{
    std::string cut;
    return LeaderBoardMessage::ROW_BYTES + sentTyre(row.carState.tyre, cut).size();
}

std::size_t feedBytes(const Model::SessionFeed& feed)
{
    return LeaderBoardMessage::FEED_BYTES + feed.detail.size();
}

// Room for rows and feed records together: everything but the header and the feed count.
constexpr std::size_t RECORD_ROOM = LeaderBoardMessage::CAPACITY - LeaderBoardMessage::HEADER_BYTES - 1;

// --- writing (lock released) ---------------------------------------------------

// Little-endian writer over the message buffer. The sizes were checked when the
// snapshot was taken, so running out of room here is a programming error.
class ByteWriter {
public:
    explicit ByteWriter(std::span<std::uint8_t> out) : out_(out) {}

    template <typename T>
    void put(T value)
    {
        static_assert(std::is_unsigned_v<T>);
        reserve(sizeof(T));
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            out_[length_++] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }
    void putI32(std::int32_t value) { put(static_cast<std::uint32_t>(value)); }
    void putI64(std::int64_t value) { put(static_cast<std::uint64_t>(value)); }
    void putF32(float value) { put(std::bit_cast<std::uint32_t>(value)); }
    void putBytes(std::string_view bytes)
    {
        reserve(bytes.size());
        std::copy(bytes.begin(), bytes.end(), out_.begin() + static_cast<std::ptrdiff_t>(length_));
        length_ += bytes.size();
    }
    std::size_t length() const { return length_; }

private:
    void reserve(std::size_t bytes) const
    {
        if (bytes > out_.size() - length_) {
            throw std::logic_error("leaderboard message larger than its buffer");
        }
    }

    std::span<std::uint8_t> out_;
    std::size_t length_ = 0;
};

std::uint8_t statusByte(const LeaderBoardEntry& row)
{
    const auto connection = static_cast<std::uint32_t>(row.connectionStatus) & 0x7U;
    const auto track = static_cast<std::uint32_t>(row.trackStatus) & 0xFU;
    return static_cast<std::uint8_t>((connection << 5) | (track << 1) | (row.finished ? 1U : 0U));
}

// Ten bits of speed over six bits of gear: out-of-range values are clamped so
// that neither spills into the other (a negative gear would set every bit).
std::uint16_t speedAndGear(const CarState& car)
{
    const auto speed = static_cast<std::uint32_t>(std::min<std::uint16_t>(car.speed, 1023));
    const auto gear = static_cast<std::uint32_t>(std::clamp<int>(car.gear, 0, 63));
    return static_cast<std::uint16_t>((speed << 6) | gear);
}

void writeRow(ByteWriter& out, const LeaderBoardEntry& row)
{
    out.put(static_cast<std::uint32_t>(row.id.teamId));
    out.put(static_cast<std::uint32_t>(row.id.userId));
    out.put(static_cast<std::uint16_t>(row.id.carId));
    out.put(statusByte(row));
    out.put(static_cast<std::uint16_t>(row.laps));
    out.put(static_cast<std::uint16_t>(row.validLaps));
    out.putF32(row.carState.nsp);
    out.putF32(row.carState.x);
    out.putF32(row.carState.z);
    out.put(speedAndGear(row.carState));
    out.put(row.carState.rpm);
    std::string cut;
    const std::string_view tyre = sentTyre(row.carState.tyre, cut);
    out.put(static_cast<std::uint8_t>(tyre.size()));
    out.putBytes(tyre);
    out.putI32(row.bestLap.sector1);
    out.putI32(row.bestLap.sector2);
    out.putI32(row.bestLap.sector3);
    out.putI32(row.currentLap.sector1);
    out.putI32(row.currentLap.sector2);
    out.putI32(row.currentLap.sector3);
    out.put(static_cast<std::uint8_t>((row.sectorFlags << 2) | (row.lapFlag & 0x3U)));
    out.putI32(row.lastLapTime);
    out.putI32(row.gap);
    out.putI32(row.interval);
    out.put(static_cast<std::uint8_t>(row.positionChange));
}

void writeFeed(ByteWriter& out, const Model::SessionFeed& feed)
{
    out.put(static_cast<std::uint8_t>(feed.type));
    out.putI64(feed.time.time_since_epoch().count());
    out.put(static_cast<std::uint16_t>(feed.detail.size()));
    out.putBytes(feed.detail);
}

} // namespace

std::span<const std::uint8_t> LeaderBoardMessage::build(LeaderBoard& board, std::int32_t subscriberCount,
                                                        std::int32_t broadcastIntervalMS)
{
    return build(board, subscriberCount, broadcastIntervalMS, Util::currentSqlTimestamp().time_since_epoch().count());
}

std::span<const std::uint8_t> LeaderBoardMessage::build(LeaderBoard& board, std::int32_t subscriberCount,
                                                        std::int32_t broadcastIntervalMS, std::int64_t nowMicros)
{
    takeSnapshot(board, nowMicros);
    if (droppedFeeds_ != 0) {
        spdlog::warn("Dropped {} session feed entries too long for the leaderboard message", droppedFeeds_);
    }
    writeMessage(subscriberCount, broadcastIntervalMS);
    return {buffer_.data(), length_};
}

void LeaderBoardMessage::takeSnapshot(LeaderBoard& board, std::int64_t nowMicros)
{
    std::lock_guard lock(board.mutex);
    completeTable(board);

    header_.sessionId = board.sessionId;
    header_.isRace = board.isRace;
    header_.startGrip = board.startGrip;
    header_.currentGrip = board.currentGrip;
    header_.sessionTimeMin = board.sessionTimeMin;
    header_.elapsedMs = static_cast<std::int32_t>((nowMicros - board.startTime) / 1000 + board.elapsedMs);

    // An entry that could never fit would hold up every entry behind it.
    droppedFeeds_ = std::erase_if(board.pendingFeeds,
                                  [](const Model::SessionFeed& feed) { return feedBytes(feed) > RECORD_ROOM; });
    std::size_t feedReserve = 0;
    if (!board.pendingFeeds.empty()) {
        std::size_t wanted = 0;
        const std::size_t considered = std::min(board.pendingFeeds.size(), MAX_RECORDS);
        for (std::size_t i = 0; i < considered; ++i) {
            wanted += feedBytes(board.pendingFeeds[i]);
        }
        feedReserve = std::min(wanted, std::max(FEED_RESERVE_BYTES, feedBytes(board.pendingFeeds.front())));
    }

    // Rows go in display order; the first that does not fit ends the list.
    std::size_t used = 0;
    std::size_t rowCount = 0;
    for (const LeaderBoardEntry& row : board.entries) {
        const std::size_t bytes = rowBytes(row);
        if (rowCount == MAX_RECORDS || used + bytes > RECORD_ROOM - feedReserve) {
            break;
        }
        used += bytes;
        ++rowCount;
    }
    rows_.assign(board.entries.begin(), board.entries.begin() + static_cast<std::ptrdiff_t>(rowCount));

    // Feed entries go in the order they were queued; what does not fit waits for the next tick.
    std::size_t feedCount = 0;
    for (const Model::SessionFeed& feed : board.pendingFeeds) {
        const std::size_t bytes = feedBytes(feed);
        if (feedCount == MAX_RECORDS || used + bytes > RECORD_ROOM) {
            break;
        }
        used += bytes;
        ++feedCount;
    }
    const auto sent = board.pendingFeeds.begin() + static_cast<std::ptrdiff_t>(feedCount);
    feeds_.assign(std::make_move_iterator(board.pendingFeeds.begin()), std::make_move_iterator(sent));
    board.pendingFeeds.erase(board.pendingFeeds.begin(), sent);
}

void LeaderBoardMessage::writeMessage(std::int32_t subscriberCount, std::int32_t broadcastIntervalMS)
{
    ByteWriter out(buffer_);
    out.put(KIND);
    out.putI32(broadcastIntervalMS);
    out.putI32(subscriberCount);
    out.putI64(header_.sessionId);
    out.putI32(header_.elapsedMs);
    out.put(header_.sessionTimeMin);
    out.put(static_cast<std::uint8_t>(header_.isRace ? 1 : 0));
    out.putF32(header_.startGrip);
    out.putF32(header_.currentGrip);
    out.put(static_cast<std::uint8_t>(rows_.size()));
    for (const LeaderBoardEntry& row : rows_) {
        writeRow(out, row);
    }
    out.put(static_cast<std::uint8_t>(feeds_.size()));
    for (const Model::SessionFeed& feed : feeds_) {
        writeFeed(out, feed);
    }
    length_ = out.length();
    feeds_.clear();
}

std::span<const std::uint8_t> getSerialisedLeaderBoard(LeaderBoard& board, std::int32_t subscriberCount,
                                                       std::int32_t broadcastIntervalMS)
{
    static LeaderBoardMessage message;
    return message.build(board, subscriberCount, broadcastIntervalMS);
}

std::span<const std::uint8_t> getSerialisedLeaderBoard(std::int32_t subscriberCount)
{
    return getSerialisedLeaderBoard(gameState->board(), subscriberCount, globalBroadcastIntervalMS);
}

} // namespace Velmora::LB
