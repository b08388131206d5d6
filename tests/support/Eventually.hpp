#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace Velmora::TestSupport {

// Waits until `condition` holds, looking every 10 ms; false after `timeout`.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::steady_clock::duration timeout = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace Velmora::TestSupport
