#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "lb/LeaderBoard.hpp"

namespace Velmora::LB {

// The binary leaderboard message the browsers decode, built once per broadcast
// tick into one buffer reused by every call: a snapshot of the table (which
// also completes it: sort, marks, gaps, intervals, position changes), then the
// bytes written from that snapshot after the table's lock is released.
class LeaderBoardMessage {
public:
    static constexpr std::size_t CAPACITY = 14800;
    static constexpr std::uint8_t KIND = 10;
    static constexpr std::size_t HEADER_BYTES = 33;
    // A row record without its tyre text, a feed record without its detail text.
    static constexpr std::size_t ROW_BYTES = 70;
    static constexpr std::size_t FEED_BYTES = 11;
    // Rows and feed records are counted in one byte each; tyre lengths too.
    static constexpr std::size_t MAX_RECORDS = 255;
    static constexpr std::size_t MAX_TYRE_BYTES = 255;
    // Room kept for waiting feed entries on a table big enough to fill the
    // message, so the feed keeps moving; the rows at the bottom give way.
    static constexpr std::size_t FEED_RESERVE_BYTES = 2048;

    LeaderBoardMessage() = default;
    LeaderBoardMessage(const LeaderBoardMessage&) = delete;
    LeaderBoardMessage& operator=(const LeaderBoardMessage&) = delete;

    // The view stays valid until the next call.
    std::span<const std::uint8_t> build(LeaderBoard& board, std::int32_t subscriberCount,
                                        std::int32_t broadcastIntervalMS);
    // `nowMicros`: the wall clock in microseconds since the epoch.
    std::span<const std::uint8_t> build(LeaderBoard& board, std::int32_t subscriberCount,
                                        std::int32_t broadcastIntervalMS, std::int64_t nowMicros);

    // What one message can hold, for LeaderBoard::takeSnapshot.
    static const SnapshotBudget& budget();

private:
    // Reused between calls so a tick allocates only when the table grows.
    LeaderBoardSnapshot snapshot_;
    std::array<std::uint8_t, CAPACITY> buffer_{};
    std::size_t length_ = 0;
};

// Writes the message of `snapshot` into `out` and answers its length. The
// snapshot was taken with LeaderBoardMessage::budget(), so it fits CAPACITY
// bytes; a smaller `out` throws std::logic_error.
std::size_t encodeLeaderBoardMessage(const LeaderBoardSnapshot& snapshot, std::int32_t subscriberCount,
                                     std::int32_t broadcastIntervalMS, std::span<std::uint8_t> out);

} // namespace Velmora::LB
