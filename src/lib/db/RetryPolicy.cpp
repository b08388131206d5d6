#include "db/RetryPolicy.hpp"

#include <algorithm>
#include <thread>

namespace Velmora::DB {

namespace {

constexpr std::chrono::milliseconds PAUSE_SLICE{50};

} // namespace

bool RetryPolicy::active() const
{
    return keepTrying != nullptr ? keepTrying->load() : maxReruns > 0;
}

bool RetryPolicy::allowsRerun(int attempt) const
{
    return active() && (maxReruns == 0 || attempt <= static_cast<int>(maxReruns));
}

std::chrono::milliseconds RetryPolicy::delayAfter(int attempt) const
{
    std::chrono::milliseconds delay = std::min(firstDelay, maxDelay);
    for (int i = 1; i < attempt && delay < maxDelay; ++i) {
        delay = std::min(delay * 2, maxDelay);
    }
    return delay;
}

bool RetryPolicy::pause(std::chrono::milliseconds delay) const
{
    const auto wakeUp = std::chrono::steady_clock::now() + delay;
    while (active() && std::chrono::steady_clock::now() < wakeUp) {
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(PAUSE_SLICE, wakeUp - std::chrono::steady_clock::now()));
    }
    return active();
}

bool RetryWarnings::mayWarn(std::chrono::milliseconds interval)
{
    const auto now = std::chrono::steady_clock::now();
    if (warned_ && now - last_ < interval) {
        return false;
    }
    warned_ = true;
    last_ = now;
    return true;
}

} // namespace Velmora::DB
