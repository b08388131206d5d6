/*
 * Turns a retry policy's settings into decisions: whether to keep trying, how long to wait before
 * a rerun and how to sleep that wait while watching for a stop, plus a throttle for outage
 * warnings.
 */
#include "db/RetryPolicy.hpp"

#include <algorithm>
#include <random>
#include <thread>

namespace Velmora::DB {

namespace {

constexpr std::chrono::milliseconds PAUSE_SLICE{50};

} // namespace

RetryPolicy::Random RetryPolicy::randomFromDevice()
{
    std::minstd_rand engine(std::random_device{}());
    std::uniform_real_distribution<double> fraction(0.0, 1.0);
    return [engine, fraction]() mutable { return fraction(engine); };
}

bool RetryPolicy::active() const
{
    // With `keepTrying` only its flag counts; without it, any nonzero loss or refusal allowance
    // keeps the policy active.
    return keepTrying != nullptr ? keepTrying->load() : lossReruns > 0 || refusalWait.count() > 0;
}

std::optional<std::chrono::milliseconds> RetryPolicy::waitBeforeRerun(const RetryCount& tries, bool refused) const
{
    const std::chrono::milliseconds step = delayAfter(tries.failures);
    if (keepTrying != nullptr) {
        return keepTrying->load() ? std::optional(step) : std::nullopt;
    }
    if (!refused) {
        return tries.losses <= static_cast<int>(lossReruns) ? std::optional(step) : std::nullopt;
    }
    // Refusals are limited by time since the first try. With `refusalWait` 1000 ms, 800 ms spent
    // and a step of 500 ms, the wait is min(500, 200) = 200 ms.
    const auto spent = std::chrono::steady_clock::now() - tries.firstTry;
    if (spent >= refusalWait) {
        return std::nullopt;
    }
    return std::min(step, std::chrono::ceil<std::chrono::milliseconds>(refusalWait - spent));
}

std::chrono::milliseconds RetryPolicy::delayAfter(int failures) const
{
    std::chrono::milliseconds step = std::min(firstDelay, maxDelay);
    // With `firstDelay` 250 and `maxDelay` 4000, three failures give 250, 500, then 1000 ms.
    for (int i = 1; i < failures && step < maxDelay; ++i) {
        step = std::min(step * 2, maxDelay);
    }
    if (!random) {
        return step;
    }
    const double share = std::clamp(random(), 0.0, 1.0);
    // A step of 1000 ms and a fraction of 0.3 give 500 + 150 = 650 ms.
    return step / 2 + std::chrono::duration_cast<std::chrono::milliseconds>(step / 2 * share);
}

bool RetryPolicy::pause(std::chrono::milliseconds delay) const
{
    const auto wakeUp = std::chrono::steady_clock::now() + delay;
    // Sleeps at most one slice at a time so a cleared `keepTrying` ends the pause within 50 ms.
    while (active() && std::chrono::steady_clock::now() < wakeUp) {
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(PAUSE_SLICE, wakeUp - std::chrono::steady_clock::now()));
    }
    return active();
}

bool RetryWarnings::mayWarn(std::chrono::milliseconds interval)
{
    const auto now = std::chrono::steady_clock::now();
    // The first call always warns; later ones only once `interval` has passed since the last
    // warning.
    if (warned_ && now - last_ < interval) {
        return false;
    }
    warned_ = true;
    last_ = now;
    return true;
}

} // namespace Velmora::DB
