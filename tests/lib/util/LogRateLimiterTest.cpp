/*
 * Checks that LogRateLimiter logs the first N lines of each key in a time window in full and
 * counts the rest. For each key it then writes one summary at the most severe level it held back,
 * giving the count and the seconds elapsed. A ManualClock supplies the time so windows can be
 * ended by hand. flush() summarises only windows that have ended, while flushAll() and the
 * limiter's destruction also summarise open ones.
 */
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/LogCapture.hpp"
#include "util/LogRateLimiter.hpp"

namespace {

using namespace std::chrono_literals;
using Velmora::TestSupport::LogCapture;
using Velmora::Util::LogRateLimiter;
using Clock = LogRateLimiter::Clock;

// A clock the test moves by hand.
class ManualClock {
public:
    LogRateLimiter::Now source()
    {
        // The lambda captures this, so the ManualClock must outlive every limiter given this
        // source, including that limiter's destruction.
        return [this] { return Clock::time_point(Clock::duration(ticks.load())); };
    }
    void advance(Clock::duration by) { ticks += by.count(); }

private:
    // Starts one hour past the clock's epoch, not at zero; advance() adds to the same count, so 59
    // s then 1 s reaches 60 s.
    std::atomic<Clock::rep> ticks{Clock::duration(1h).count()};
};

} // namespace

TEST(LogRateLimiterTest, FirstLinesOfAMinuteInFullThenOneSummaryWithTheCount)
{
    LogCapture log;
    ManualClock clock;
    {
        LogRateLimiter limiter(3, 60s, clock.source());
        for (int i = 0; i < 10; ++i) {
            limiter.log("Cannot handle packet", spdlog::level::err, "Cannot handle packet {}", i);
        }
        EXPECT_EQ(log.countContaining(spdlog::level::err, "Cannot handle packet "), 3U) << log.dump();
        EXPECT_EQ(limiter.suppressedTotal(), 7U);

        // Within the minute nothing more is said, however often flush() runs.
        clock.advance(59s);
        limiter.flush();
        EXPECT_EQ(log.lines().size(), 3U) << log.dump();

        // Once the minute has passed the summary goes out by itself...
        clock.advance(1s);
        // At 59 + 1 = 60 s the window counts as ended, so the boundary is exactly the window
        // length, not a second past it.
        limiter.flush();
        EXPECT_EQ(log.count(spdlog::level::err,
                            "Cannot handle packet: 7 more like this not logged in the last 60 s"),
                  1U)
            << log.dump();
        limiter.flush();
        EXPECT_EQ(log.lines().size(), 4U) << "one summary per window";

        // ...and the next line opens a new window with a full allowance.
        log.clear();
        for (int i = 0; i < 4; ++i) {
            limiter.log("Cannot handle packet", spdlog::level::err, "Cannot handle packet again {}", i);
        }
        EXPECT_EQ(log.countContaining(spdlog::level::err, "Cannot handle packet again"), 3U) << log.dump();
        log.clear();
        // The new window opened with the first "again" line at 60 s; 4 lines against an allowance
        // of 3 leave 1 held back, and the limiter is destroyed 5 s later.
        clock.advance(5s);
    }
    // What is held back when the limiter goes is summed up, not lost.
    EXPECT_EQ(log.count(spdlog::level::err,
                        "Cannot handle packet: 1 more like this not logged in the last 5 s"),
              1U)
        << log.dump();
}

TEST(LogRateLimiterTest, KeysCountApartAndAnEndedWindowIsSummedUpByTheNextLineOfAnyKey)
{
    LogCapture log;
    ManualClock clock;
    LogRateLimiter limiter(2, 60s, clock.source());
    for (int i = 0; i < 5; ++i) {
        limiter.log("No handler", spdlog::level::warn, "No handler {}", i);
        limiter.log("Foreign", spdlog::level::warn, "Foreign {}", i);
    }
    EXPECT_EQ(log.countContaining(spdlog::level::warn, "No handler "), 2U);
    EXPECT_EQ(log.countContaining(spdlog::level::warn, "Foreign "), 2U);

    // 61 s ends both keys' 60 s windows; a line under the unrelated key "Other" brings out both
    // summaries, each 5 − 2 = 3 lines.
    clock.advance(61s);
    log.clear();
    limiter.log("Other", spdlog::level::info, "Other line");
    EXPECT_EQ(log.count(spdlog::level::warn, "No handler: 3 more like this not logged in the last 61 s"),
              1U)
        << log.dump();
    EXPECT_EQ(log.count(spdlog::level::warn, "Foreign: 3 more like this not logged in the last 61 s"), 1U)
        << log.dump();
    EXPECT_EQ(log.count(spdlog::level::info, "Other line"), 1U);
    // A key with nothing held back ends its window without a summary.
    clock.advance(61s);
    log.clear();
    // Both earlier keys were already summed up, and "Other" stayed within its allowance.
    limiter.flushAll();
    EXPECT_TRUE(log.lines().empty()) << log.dump();
}

TEST(LogRateLimiterTest, SummaryTakesTheMostSevereLevelOfItsLines)
{
    LogCapture log;
    ManualClock clock;
    LogRateLimiter limiter(1, 60s, clock.source());
    limiter.log("Packet", spdlog::level::warn, "first");
    limiter.log("Packet", spdlog::level::warn, "second");
    limiter.log("Packet", spdlog::level::err, "third");
    // The clock never moves, so flushAll() summarises a window still open; the two held-back lines
    // were warn and err, so the summary is err.
    limiter.flushAll();
    EXPECT_EQ(log.countContaining(spdlog::level::err, "Packet: 2 more like this"), 1U) << log.dump();
}

TEST(LogRateLimiterTest, ThreadsShareOneAllowance)
{
    LogCapture log;
    constexpr int THREADS = 8;
    constexpr int LINES = 2000;
    // No clock argument, and a one-hour window: 8 × 2000 = 16000 lines must leave exactly 5 logged
    // and 15995 counted, whichever thread gets there first.
    LogRateLimiter limiter(5, 1h);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&limiter] {
            for (int i = 0; i < LINES; ++i) {
                limiter.log("Burst", spdlog::level::err, "Burst line {}", i);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(log.countContaining(spdlog::level::err, "Burst line "), 5U);
    EXPECT_EQ(limiter.suppressedTotal(), static_cast<std::uint64_t>(THREADS * LINES - 5));
}
