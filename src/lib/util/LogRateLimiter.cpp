/*
 * Limits repeated log lines per key: each key gets a window that opens at its first line, admits
 * up to linesPerWindow lines and counts the rest as suppressed. Expired windows are swept whenever
 * any key is admitted or flush runs, and each swept window with suppressed lines yields one
 * summary logged at the highest level seen for that key. Sweeps happen under the mutex; logging
 * happens after it is released.
 */
#include "util/LogRateLimiter.hpp"

#include <algorithm>

namespace Velmora::Util {

LogRateLimiter::LogRateLimiter(std::size_t linesPerWindow, Clock::duration window, Now now)
    : linesPerWindow(linesPerWindow), window(window), now(std::move(now))
{
}

LogRateLimiter::~LogRateLimiter()
{
    flushAll();
}

bool LogRateLimiter::admit(std::string_view key, spdlog::level::level_enum level)
{
    std::vector<Summary> summaries;
    bool admitted = false;
    {
        std::lock_guard lock(mutex);
        const Clock::time_point at = now();
        summaries = takeSummaries(at, false);
        auto found = windows.find(key);
        if (found == windows.end()) {
            found = windows.emplace(std::string(key), Window{at, 0, 0, level}).first;
        }
        Window& current = found->second;
        // spdlog levels rise with severity, so a warning after infos makes the summary a warning.
        current.level = std::max(current.level, level);
        if (current.logged < linesPerWindow) {
            ++current.logged;
            admitted = true;
        } else {
            ++current.suppressed;
            ++suppressedSoFar;
        }
    }
    // Summaries are logged outside the lock, so a slow sink does not hold up other callers.
    logSummaries(summaries);
    return admitted;
}

void LogRateLimiter::flush()
{
    std::vector<Summary> summaries;
    {
        std::lock_guard lock(mutex);
        summaries = takeSummaries(now(), false);
    }
    logSummaries(summaries);
}

void LogRateLimiter::flushAll()
{
    std::vector<Summary> summaries;
    {
        std::lock_guard lock(mutex);
        summaries = takeSummaries(now(), true);
    }
    logSummaries(summaries);
}

std::uint64_t LogRateLimiter::suppressedTotal() const
{
    std::lock_guard lock(mutex);
    return suppressedSoFar;
}

std::vector<LogRateLimiter::Summary> LogRateLimiter::takeSummaries(Clock::time_point at, bool all)
{
    std::vector<Summary> summaries;
    for (auto it = windows.begin(); it != windows.end();) {
        const Window& w = it->second;
        // With a 60 s window, a window opened at 0 s is still kept at 59 s and swept at 60 s.
        if (!all && at - w.start < window) {
            ++it;
            continue;
        }
        if (w.suppressed > 0) {
            summaries.push_back({it->first, w.suppressed, std::chrono::duration<double>(at - w.start).count(),
                                 w.level});
        }
        // The key's next line opens a new window with a full allowance.
        it = windows.erase(it);
    }
    return summaries;
}

void LogRateLimiter::logSummaries(const std::vector<Summary>& summaries)
{
    for (const Summary& s : summaries) {
        spdlog::log(s.level, "{}: {} more like this not logged in the last {:.0f} s", s.key, s.count,
                    s.seconds);
    }
}

} // namespace Velmora::Util
