#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace Velmora::AC {

// What the race-server link has seen, and the lines that report it: a warning
// when the datagram queue refuses a datagram or the socket's receive buffer
// lost some (each at most once a minute), and the summary line every five
// minutes and when the link ends.
//
// Threads: the counters are read from any thread; received, foreign and the
// drops are counted on the UDP thread, handled and failed on the handling
// thread. The note*() and log*() calls run on the UDP thread only (or after
// the other threads are joined). No locks.
class LinkStatistics {
public:
    // Every datagram from the race server is received, then handled, failed,
    // dropped or still queued.
    struct Counters {
        std::atomic<std::uint64_t> received{0};  // datagrams from the race server
        std::atomic<std::uint64_t> handled{0};   // of those, decoded and handled without error
        std::atomic<std::uint64_t> failed{0};    // of those, skipped because decoding or handling failed
        std::atomic<std::uint64_t> foreign{0};   // datagrams from other senders, dropped
        std::atomic<std::uint64_t> dropped{0};   // from the race server, refused by the full queue
        // Lost in the socket's receive buffer before they could be read.
        std::atomic<std::uint64_t> kernelDropped{0};
    };

    Counters& counters() { return counters_; }
    const Counters& counters() const { return counters_; }

    // A datagram of `type` refused by the full queue, which holds `queuedMiB`.
    void noteQueueFull(std::uint8_t type, double queuedMiB);
    // The socket's count of datagrams lost in its receive buffer so far.
    void noteKernelDrops(std::uint32_t dropsSoFar);
    // The summary line when its interval has passed since the last one (or
    // since startPeriodicLog); `queued` is what waits in the queue now.
    void startPeriodicLog();
    void logWhenDue(std::size_t queued);
    // The summary line now.
    void log(std::size_t queued) const;

private:
    Counters counters_;
    std::chrono::steady_clock::time_point lastDropWarning{};
    std::chrono::steady_clock::time_point lastKernelDropWarning{};
    std::chrono::steady_clock::time_point lastSummary{};
    std::uint64_t kernelDropsWarned = 0;
};

} // namespace Velmora::AC
