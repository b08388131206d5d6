/*
 * Counts link traffic and rate-limits the drop warnings and the summary line, each by its own
 * steady-clock timestamp. A queue-full drop warns on the first drop, then at most once per
 * WARNING_INTERVAL. A kernel drop warns on a rise once that interval has passed. logWhenDue prints
 * the summary every SUMMARY_INTERVAL, counted from startPeriodicLog.
 */
#include "ac/LinkStatistics.hpp"

#include <spdlog/spdlog.h>

#include "ac/udp/PacketType.hpp"

namespace Velmora::AC {

namespace {
// Warnings about a full queue and kernel drops go out at most this often.
constexpr std::chrono::minutes WARNING_INTERVAL{1};
constexpr std::chrono::minutes SUMMARY_INTERVAL{5};
} // namespace

void LinkStatistics::noteQueueFull(std::uint8_t type, double queuedMiB)
{
    const auto dropped = ++counters_.dropped;
    const auto now = std::chrono::steady_clock::now();
    // dropped == 1 forces the first warning whatever lastDropWarning holds.
    if (dropped == 1 || now - lastDropWarning >= WARNING_INTERVAL) {
        lastDropWarning = now;
        spdlog::warn("The datagram queue is full ({:.0f} MiB waiting for the database): {} of type {} dropped, {} "
                     "dropped so far",
                     queuedMiB, type == UDP::CAR_UPDATE ? "a car update" : "a datagram", type, dropped);
    }
}

void LinkStatistics::noteKernelDrops(std::uint32_t dropsSoFar)
{
    // The socket reports a running total, so a count that did not rise is ignored.
    if (dropsSoFar <= counters_.kernelDropped) {
        return;
    }
    counters_.kernelDropped = dropsSoFar;
    const auto now = std::chrono::steady_clock::now();
    if (kernelDropsWarned == 0 || now - lastKernelDropWarning >= WARNING_INTERVAL) {
        spdlog::warn("{} datagrams were lost in the UDP receive buffer before they could be read ({} in all)",
                     dropsSoFar - kernelDropsWarned, dropsSoFar);
        lastKernelDropWarning = now;
        kernelDropsWarned = dropsSoFar;
    }
}

void LinkStatistics::startPeriodicLog()
{
    lastSummary = std::chrono::steady_clock::now();
}

void LinkStatistics::logWhenDue(std::size_t queued)
{
    const auto now = std::chrono::steady_clock::now();
    if (now - lastSummary >= SUMMARY_INTERVAL) {
        lastSummary = now;
        log(queued);
    }
}

void LinkStatistics::log(std::size_t queued) const
{
    spdlog::info("Race-server link: received {}, handled {}, failed {}, foreign {}, dropped {}, queued {} (lost in "
                 "the receive buffer {})",
                 counters_.received.load(), counters_.handled.load(), counters_.failed.load(),
                 counters_.foreign.load(), counters_.dropped.load(), queued, counters_.kernelDropped.load());
}

} // namespace Velmora::AC
