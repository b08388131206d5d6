#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lb/LeaderBoard.hpp"
#include "lb/LeaderBoardEntry.hpp"
#include "model/SessionFeed.hpp"

namespace Velmora::LB {

// Builds the binary leaderboard message the browsers decode, once per
// broadcast tick, into one buffer reused by every call. Building also completes
// the live table: sort, best-sector and best-lap marks, gaps, intervals,
// position changes and the row index.
//
// The table lock is held only to complete the table and copy what will be
// sent; the bytes are written after it is released.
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

private:
    struct Header {
        std::int64_t sessionId = 0;
        std::int32_t elapsedMs = 0;
        std::uint16_t sessionTimeMin = 0;
        bool isRace = false;
        float startGrip = -1.0F;
        float currentGrip = -1.0F;
    };

    void takeSnapshot(LeaderBoard& board, std::int64_t nowMicros);
    void writeMessage(std::int32_t subscriberCount, std::int32_t broadcastIntervalMS);

    Header header_;
    // Reused between calls so a tick allocates only when the table grows.
    std::vector<LeaderBoardEntry> rows_;
    std::vector<Model::SessionFeed> feeds_;
    std::size_t droppedFeeds_ = 0;
    std::array<std::uint8_t, CAPACITY> buffer_{};
    std::size_t length_ = 0;
};

// The message of the next broadcast tick, built in one process-wide buffer.
// Main thread only.
std::span<const std::uint8_t> getSerialisedLeaderBoard(LeaderBoard& board, std::int32_t subscriberCount,
                                                       std::int32_t broadcastIntervalMS);

// The same for the shared game state's leaderboard and the configured interval
// (the globals set by LeaderBoardServer): what the broadcast timer publishes.
std::span<const std::uint8_t> getSerialisedLeaderBoard(std::int32_t subscriberCount);

} // namespace Velmora::LB
