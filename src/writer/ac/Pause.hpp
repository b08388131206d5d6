#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace Velmora::AC {

// Sleeps for `duration`, or less once `running` is cleared, so a stopping
// writer never waits out a whole poll period. True when it slept the full time.
inline bool pauseWhileRunning(const std::atomic<bool>& running, std::chrono::milliseconds duration)
{
    constexpr std::chrono::milliseconds slice{50};
    const auto end = std::chrono::steady_clock::now() + duration;
    while (running) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) {
            return true;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(slice, end - now));
    }
    return false;
}

} // namespace Velmora::AC
