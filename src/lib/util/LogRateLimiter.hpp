#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

namespace Velmora::Util {

// Keeps error lines about single inputs (a datagram, a request, a log line)
// from flooding the log when a peer sends a stream of bad ones. Lines are
// grouped by a key, usually the fixed start of the line: per key, the first
// `linesPerWindow` lines of a window (a minute by default) are logged in full,
// the rest are only counted, and one summary line with their count follows
// when the window has passed (or when the limiter goes).
//
// Summaries of ended windows go out with the next line of any key, or from
// flush(), which an owner with a periodic tick calls so that a burst that has
// stopped is still summed up on time.
//
// Thread-safe. Its lock is never held while logging.
class LogRateLimiter {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    static constexpr std::size_t DEFAULT_LINES_PER_WINDOW = 5;
    static constexpr std::chrono::seconds DEFAULT_WINDOW{60};

    explicit LogRateLimiter(std::size_t linesPerWindow = DEFAULT_LINES_PER_WINDOW,
                            Clock::duration window = DEFAULT_WINDOW, Now now = Clock::now);
    // Sums up what was held back, so no count is lost at shutdown.
    ~LogRateLimiter();
    LogRateLimiter(const LogRateLimiter&) = delete;
    LogRateLimiter& operator=(const LogRateLimiter&) = delete;

    // Logs the line at `level` when `key` is within its allowance; otherwise
    // only counts it.
    template <typename... Args>
    void log(std::string_view key, spdlog::level::level_enum level, spdlog::format_string_t<Args...> format,
             Args&&... args)
    {
        if (admit(key, level)) {
            spdlog::log(level, format, std::forward<Args>(args)...);
        }
    }

    // Whether a line for `key` may be logged now; when not, it is counted for
    // the summary. Summaries of windows that have ended go out first.
    bool admit(std::string_view key, spdlog::level::level_enum level);

    // Logs the summaries of windows that have ended.
    void flush();
    // Logs a summary for every key that holds lines back, ended window or not.
    void flushAll();

    // Lines held back so far, over all keys and windows.
    std::uint64_t suppressedTotal() const;

private:
    struct Window {
        Clock::time_point start;
        std::size_t logged = 0;
        std::uint64_t suppressed = 0;
        spdlog::level::level_enum level = spdlog::level::info;
    };
    struct Summary {
        std::string key;
        std::uint64_t count = 0;
        double seconds = 0;
        spdlog::level::level_enum level = spdlog::level::info;
    };

    // Moves the summaries of the windows that ended by `now` (all windows when
    // `all`) out of `windows`. Runs with `mutex` held.
    std::vector<Summary> takeSummaries(Clock::time_point now, bool all);
    static void logSummaries(const std::vector<Summary>& summaries);

    const std::size_t linesPerWindow;
    const Clock::duration window;
    const Now now;
    mutable std::mutex mutex;
    std::map<std::string, Window, std::less<>> windows;
    std::uint64_t suppressedSoFar = 0;
};

} // namespace Velmora::Util
