#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "util/TimeUtil.hpp"

namespace Velmora::AC {

// The datagrams that the UDP thread's receive loop has taken from the socket
// and the handling thread has not handled yet, in arrival order, each with the
// moment it arrived (a handler reckons the race server's times from it, however
// long the datagram waited). They wait in
// memory up to a byte budget, so that receiving never waits for the handlers
// and their database. Past the budget, expendable datagrams (car updates) are
// refused first; the others may still fill a reserve above it before they are
// refused too.
//
// Threads: push on the receive loop, pop on the handling thread, the rest
// anywhere. One internal mutex, held only to copy bytes in or out.
class DatagramQueue {
public:
    struct Limits {
        std::size_t budgetBytes = 0;
        std::size_t reserveBytes = 0;
    };
    // A waiting datagram besides its bytes.
    struct Waiting {
        std::uint16_t length = 0;
        Util::TimePoint receivedAt{};
    };
    // Bytes a waiting datagram costs besides its own.
    static constexpr std::size_t OVERHEAD_BYTES = sizeof(Waiting);
    // The longest datagram that can wait.
    static constexpr std::size_t MAX_DATAGRAM_BYTES = 65535;

    explicit DatagramQueue(Limits limits);

    // Appends a copy of the datagram that arrived at `receivedAt`; false when
    // it was refused (full for its kind).
    bool push(const std::uint8_t* data, std::size_t length, bool expendable, Util::TimePoint receivedAt);
    // Waits up to `timeout` for the oldest datagram and moves it into `out`,
    // which must hold the longest datagram pushed; its length and arrival, or
    // nothing when none came in time (or wake() was called).
    std::optional<Waiting> pop(std::uint8_t* out, std::chrono::milliseconds timeout);
    // Ends the wait of a pop at once.
    void wake();
    // Drops every waiting datagram; answers how many there were. `eachType`
    // (when given) is called with each one's type (byte 0), oldest first,
    // under the queue's lock.
    std::size_t clear(const std::function<void(std::uint8_t type)>& eachType = {});

    std::size_t size() const;
    std::size_t bytes() const;
    // The most datagrams that ever waited at once.
    std::size_t largestSize() const;
    const Limits& limits() const { return limits_; }

private:
    const Limits limits_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::uint8_t> bytes_;
    std::deque<Waiting> waiting_;
    std::size_t usedBytes_ = 0;
    std::size_t largestSize_ = 0;
    bool woken_ = false;
};

} // namespace Velmora::AC
