/*
 * Builds the binary leaderboard message in little-endian order. build() first has
 * LeaderBoard::takeSnapshot fill the reused snapshot under the table's lock, using a budget whose
 * size callbacks measure each record exactly as writeRow and writeFeed will write it. It then
 * encodes that snapshot into the reused buffer once the lock is gone. The message is the header, a
 * one-byte row count and the rows, then a one-byte feed count and the feed records. If the
 * measured sizes and the written bytes ever disagree, ByteWriter throws std::logic_error.
 */
#include "lb/LeaderBoardMessage.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string_view>

#include <spdlog/spdlog.h>

#include "util/Util.hpp"

namespace Velmora::LB {

namespace {

// --- sizes ---------------------------------------------------------------------

std::string_view sentTyre(const std::string& tyre, std::string& cut)
{
    // The returned view may point into `cut`, so the caller must keep `cut` alive for as long as
    // it uses the view.
    if (tyre.size() <= LeaderBoardMessage::MAX_TYRE_BYTES) {
        return tyre;
    }
    cut = Util::truncateUtf8(tyre, LeaderBoardMessage::MAX_TYRE_BYTES);
    return cut;
}

// Truncates the tyre text the same way writeRow does, so the room the snapshot counts matches the
// bytes later written.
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
    // Starts at offset 0. length_ only grows, and reserve() checks room before every write.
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
        // Compared as remaining room rather than length_ + bytes, so the sum cannot wrap.
        if (bytes > out_.size() - length_) {
            throw std::logic_error("leaderboard message larger than its buffer");
        }
    }

    std::span<std::uint8_t> out_;
    std::size_t length_ = 0;
};

// Bit 0 is finished, bits 1–4 the track status, bits 5–7 the connection status. For example,
// LOADING (1), PIT_LANE (3) and finished give (1<<5)|(3<<1)|1 = 39.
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
    // For example, speed 300 and gear 4 give (300<<6)|4 = 19204.
    return static_cast<std::uint16_t>((speed << 6) | gear);
}

// The fixed fields add up to 70 bytes, which is ROW_BYTES, plus the tyre text. The ids go out as
// their low 32, 32 and 16 bits.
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
    // markBests sets sectorFlags only in bits 0–5, so shifting left by 2 still fits in a byte. For
    // example, flags 36 and lapFlag 2 give (36<<2)|2 = 146.
    out.put(static_cast<std::uint8_t>((row.sectorFlags << 2) | (row.lapFlag & 0x3U)));
    out.putI32(row.lastLapTime);
    out.putI32(row.gap);
    out.putI32(row.interval);
    out.put(static_cast<std::uint8_t>(row.positionChange));
}

// The type, time and detail length take 1 + 8 + 2 = 11 bytes, which is FEED_BYTES, plus the detail
// text.
void writeFeed(ByteWriter& out, const Model::SessionFeed& feed)
{
    out.put(static_cast<std::uint8_t>(feed.type));
    out.putI64(feed.time.time_since_epoch().count());
    out.put(static_cast<std::uint16_t>(feed.detail.size()));
    out.putBytes(feed.detail);
}

// RECORD_ROOM already leaves out the header and the feed-count byte, so the rows and feeds share
// only what remains of CAPACITY.
constexpr SnapshotBudget BUDGET{RECORD_ROOM, LeaderBoardMessage::MAX_RECORDS, LeaderBoardMessage::FEED_RESERVE_BYTES,
                                &rowBytes, &feedBytes};

} // namespace

const SnapshotBudget& LeaderBoardMessage::budget()
{
    return BUDGET;
}

std::span<const std::uint8_t> LeaderBoardMessage::build(LeaderBoard& board, std::int32_t subscriberCount,
                                                        std::int32_t broadcastIntervalMS)
{
    return build(board, subscriberCount, broadcastIntervalMS, Util::currentSqlTimestamp().time_since_epoch().count());
}

std::span<const std::uint8_t> LeaderBoardMessage::build(LeaderBoard& board, std::int32_t subscriberCount,
                                                        std::int32_t broadcastIntervalMS, std::int64_t nowMicros)
{
    // Sorts the table, sets marks, gaps and position changes, and moves the feeds that fit out of
    // the table's queue, all under the lock.
    board.takeSnapshot(snapshot_, nowMicros, BUDGET);
    if (snapshot_.droppedFeeds != 0) {
        spdlog::warn("Dropped {} session feed entries too long for the leaderboard message", snapshot_.droppedFeeds);
    }
    length_ = encodeLeaderBoardMessage(snapshot_, subscriberCount, broadcastIntervalMS, buffer_);
    // The sent entries' texts are not kept until the next tick.
    snapshot_.feeds.clear();
    return {buffer_.data(), length_};
}

std::size_t encodeLeaderBoardMessage(const LeaderBoardSnapshot& snapshot, std::int32_t subscriberCount,
                                     std::int32_t broadcastIntervalMS, std::span<std::uint8_t> out)
{
    ByteWriter writer(out);
    writer.put(LeaderBoardMessage::KIND);
    writer.putI32(broadcastIntervalMS);
    writer.putI32(subscriberCount);
    writer.putI64(snapshot.sessionId);
    writer.putI32(snapshot.elapsedMs);
    writer.put(snapshot.sessionTimeMin);
    writer.put(static_cast<std::uint8_t>(snapshot.isRace ? 1 : 0));
    writer.putF32(snapshot.startGrip);
    writer.putF32(snapshot.currentGrip);
    // copyWhatFits caps rows at MAX_RECORDS (255), so the count fits in this byte; the feed count
    // below has the same cap.
    writer.put(static_cast<std::uint8_t>(snapshot.rows.size()));
    for (const LeaderBoardEntry& row : snapshot.rows) {
        writeRow(writer, row);
    }
    writer.put(static_cast<std::uint8_t>(snapshot.feeds.size()));
    for (const Model::SessionFeed& feed : snapshot.feeds) {
        writeFeed(writer, feed);
    }
    return writer.length();
}

} // namespace Velmora::LB
