/*
 * Decodes one leaderboard message. It reads a fixed header, a one-byte row count and that many
 * rows, then a one-byte feed count and that many feed records. All numbers are little-endian, and
 * several row bytes pack more than one field into bit ranges. Reader keeps the read offset and
 * throws when a field would run past the end. decode also throws when bytes are left over.
 */
#pragma once

// A decoder of the leaderboard message written from the browser's side of the
// contract, independent of the serialiser, so that tests read the bytes the
// way a client does.

#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace Velmora::TestSupport::LeaderBoardWire {

struct Header {
    std::uint8_t kind = 0;
    std::int32_t broadcastIntervalMS = 0;
    std::int32_t subscriberCount = 0;
    std::int64_t sessionId = 0;
    std::int32_t elapsedMs = 0;
    std::uint16_t sessionTimeMin = 0;
    std::uint8_t isRace = 0;
    float startGrip = 0;
    float currentGrip = 0;
};

// Fields are wider than on the wire where one wire byte or word packs several values.
struct Row {
    std::uint32_t teamId = 0;
    std::uint32_t userId = 0;
    std::uint16_t carId = 0;
    unsigned connectionStatus = 0; // bits 7-5 of the status byte
    unsigned trackStatus = 0;      // bits 4-1
    bool finished = false;         // bit 0
    std::uint16_t laps = 0;
    std::uint16_t validLaps = 0;
    float nsp = 0, x = 0, z = 0;
    unsigned speed = 0; // bits 15-6 of the speed word
    unsigned gear = 0;  // bits 5-0
    std::uint16_t rpm = 0;
    std::string tyre;
    std::int32_t bestSector[3] = {};
    std::int32_t currentSector[3] = {};
    unsigned sectorFlags = 0; // bits 7-2 of the marks byte
    unsigned lapFlag = 0;     // bits 1-0
    std::int32_t lastLapTime = 0;
    std::int32_t gap = 0;
    std::int32_t interval = 0;
    std::int8_t positionChange = 0;
};

struct Feed {
    std::uint8_t type = 0;
    std::int64_t time = 0;
    std::string detail;
};

struct Message {
    Header header;
    std::vector<Row> rows;
    std::vector<Feed> feeds;
};

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // Joins size bytes, least significant first: bytes 0x34 0x12 with size 2 give 0x1234. size can
    // be at most 8 for the result to fit.
    std::uint64_t unsignedLE(std::size_t size)
    {
        need(size);
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            value |= static_cast<std::uint64_t>(bytes_[at_ + i]) << (8 * i);
        }
        at_ += size;
        return value;
    }
    // Going through uint32 makes the top bit a sign bit: bytes FF FF FF FF give -1.
    std::int32_t i32() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(unsignedLE(4))); }
    float f32()
    {
        // The bits are copied into the float unchanged, not converted from an integer value.
        const auto bits = static_cast<std::uint32_t>(unsignedLE(4));
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    std::string text(std::size_t size)
    {
        need(size);
        // Takes size raw bytes with no terminator, so embedded zero bytes are kept.
        std::string value(reinterpret_cast<const char*>(bytes_.data() + at_), size);
        at_ += size;
        return value;
    }
    bool atEnd() const { return at_ == bytes_.size(); }

private:
    void need(std::size_t size) const
    {
        // Comparing against the remaining count avoids the overflow at_ + size could hit. at_
        // never passes the end, because every read checks first.
        if (size > bytes_.size() - at_) {
            throw std::runtime_error("message ends inside a field at byte " + std::to_string(at_));
        }
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

inline Row decodeRow(Reader& in)
{
    Row row;
    row.teamId = static_cast<std::uint32_t>(in.unsignedLE(4));
    row.userId = static_cast<std::uint32_t>(in.unsignedLE(4));
    row.carId = static_cast<std::uint16_t>(in.unsignedLE(2));
    const auto status = static_cast<unsigned>(in.unsignedLE(1));
    // For status 0x45 (0100 0101) the top three bits give connection 2, bits 4-1 give track 2, and
    // bit 0 gives finished.
    row.connectionStatus = status >> 5;
    row.trackStatus = (status >> 1) & 0xFU;
    row.finished = (status & 1U) != 0;
    row.laps = static_cast<std::uint16_t>(in.unsignedLE(2));
    row.validLaps = static_cast<std::uint16_t>(in.unsignedLE(2));
    row.nsp = in.f32();
    row.x = in.f32();
    row.z = in.f32();
    const auto speedWord = static_cast<unsigned>(in.unsignedLE(2));
    // For word 0x0C83, the top ten bits give speed 50 and the low six bits give gear 3.
    row.speed = speedWord >> 6;
    row.gear = speedWord & 0x3FU;
    row.rpm = static_cast<std::uint16_t>(in.unsignedLE(2));
    // A one-byte length comes first, so the tyre name is at most 255 bytes.
    row.tyre = in.text(in.unsignedLE(1));
    for (std::int32_t& sector : row.bestSector) {
        sector = in.i32();
    }
    for (std::int32_t& sector : row.currentSector) {
        sector = in.i32();
    }
    const auto marks = static_cast<unsigned>(in.unsignedLE(1));
    row.sectorFlags = marks >> 2;
    row.lapFlag = marks & 0x3U;
    row.lastLapTime = in.i32();
    row.gap = in.i32();
    row.interval = in.i32();
    // The raw byte is read as signed, so 0xFF means -1.
    row.positionChange = static_cast<std::int8_t>(in.unsignedLE(1));
    return row;
}

// Throws when the bytes end early or run on after the last feed record.
inline Message decode(std::span<const std::uint8_t> bytes)
{
    Reader in(bytes);
    Message message;
    Header& h = message.header;
    // Header fields are read in wire order; any change to the order shifts every field after it.
    h.kind = static_cast<std::uint8_t>(in.unsignedLE(1));
    h.broadcastIntervalMS = in.i32();
    h.subscriberCount = in.i32();
    h.sessionId = static_cast<std::int64_t>(in.unsignedLE(8));
    h.elapsedMs = in.i32();
    h.sessionTimeMin = static_cast<std::uint16_t>(in.unsignedLE(2));
    h.isRace = static_cast<std::uint8_t>(in.unsignedLE(1));
    h.startGrip = in.f32();
    h.currentGrip = in.f32();
    // The row count is one byte, so one message holds at most 255 rows.
    const auto rows = in.unsignedLE(1);
    for (std::uint64_t i = 0; i < rows; ++i) {
        message.rows.push_back(decodeRow(in));
    }
    const auto feeds = in.unsignedLE(1);
    for (std::uint64_t i = 0; i < feeds; ++i) {
        Feed feed;
        feed.type = static_cast<std::uint8_t>(in.unsignedLE(1));
        feed.time = static_cast<std::int64_t>(in.unsignedLE(8));
        // Each feed's detail has a two-byte length before it.
        feed.detail = in.text(in.unsignedLE(2));
        message.feeds.push_back(feed);
    }
    // Leftover bytes mean the counts and the lengths disagree, so the message is rejected.
    if (!in.atEnd()) {
        throw std::runtime_error("bytes after the last feed record");
    }
    return message;
}

} // namespace Velmora::TestSupport::LeaderBoardWire
