// How long a connection waits before running again what failed for now, and
// whether it does: clients that failed together spread their waits (the
// random source is the policy's own, fixed here), and the web server's reads
// wait out a refusal for now only within their time limit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <set>

#include "db/RetryPolicy.hpp"

using namespace std::chrono_literals;
using Velmora::DB::RetryCount;
using Velmora::DB::RetryPolicy;

namespace {

RetryPolicy backOff(std::chrono::milliseconds first, std::chrono::milliseconds most, double fraction)
{
    RetryPolicy policy;
    policy.firstDelay = first;
    policy.maxDelay = most;
    policy.random = [fraction] { return fraction; };
    return policy;
}

RetryCount failed(int failures, int losses, std::chrono::steady_clock::duration ago)
{
    RetryCount tries;
    tries.firstTry = std::chrono::steady_clock::now() - ago;
    tries.failures = failures;
    tries.losses = losses;
    return tries;
}

} // namespace

TEST(RetryPolicyTest, EachWaitIsBetweenHalfAndAllOfItsBackOffStep)
{
    struct Case {
        int failures;
        double fraction;
        std::chrono::milliseconds wait;
    };
    // Steps of 100 ms doubling to at most 1 s: 100, 200, 400, 800, 1000.
    for (const Case& c : {Case{1, 0.0, 50ms}, Case{1, 0.5, 75ms}, Case{1, 0.999, 99ms}, Case{2, 0.0, 100ms},
                          Case{3, 0.25, 250ms}, Case{4, 1.0, 800ms}, Case{5, 0.5, 750ms}, Case{9, 0.0, 500ms}}) {
        SCOPED_TRACE(testing::Message() << c.failures << " failures, fraction " << c.fraction);
        EXPECT_EQ(backOff(100ms, 1s, c.fraction).delayAfter(c.failures), c.wait);
    }

    // Without a random source the whole step, as before.
    RetryPolicy steady = backOff(100ms, 1s, 0.0);
    steady.random = nullptr;
    EXPECT_EQ(steady.delayAfter(3), 400ms);

    // Two connections with sources of their own wait different times after
    // the same failure (the writer's and the web server's each take one).
    std::set<std::chrono::milliseconds::rep> waits;
    for (int i = 0; i < 20; ++i) {
        RetryPolicy policy = backOff(250ms, 4s, 0.0);
        policy.random = RetryPolicy::randomFromDevice();
        const std::chrono::milliseconds wait = policy.delayAfter(4);
        EXPECT_GE(wait, 1000ms);
        EXPECT_LE(wait, 2000ms);
        waits.insert(wait.count());
    }
    EXPECT_GT(waits.size(), 1u) << "twenty connections all drew the same wait";
}

TEST(RetryPolicyTest, AWebReadRunsAgainOnceAfterALossAndWithinItsTimeLimitAfterRefusals)
{
    RetryPolicy read = backOff(50ms, 1s, 1.0);
    read.lossReruns = 1;
    read.refusalWait = 10s;
    struct Case {
        const char* label;
        RetryCount tries;
        bool refused;
        std::optional<std::chrono::milliseconds> wait;
    };
    const std::optional<std::chrono::milliseconds> never;
    for (const Case& c : {
             Case{"first lost connection", failed(1, 1, 0s), false, 50ms},
             Case{"second lost connection", failed(2, 2, 0s), false, never},
             Case{"a lost connection after refusals", failed(6, 1, 3s), false, 1000ms},
             Case{"first refusal", failed(1, 0, 0s), true, 50ms},
             Case{"the fifth refusal, 4 s on", failed(5, 0, 4s), true, 800ms},
             Case{"a refusal 9.9 s on: the wait ends with the limit", failed(12, 0, 9900ms), true, 100ms},
             Case{"a refusal once the limit has passed", failed(13, 0, 10s), true, never},
         }) {
        SCOPED_TRACE(c.label);
        const std::optional<std::chrono::milliseconds> wait = read.waitBeforeRerun(c.tries, c.refused);
        ASSERT_EQ(wait.has_value(), c.wait.has_value());
        if (c.wait) {
            // The clock moved on a little since the case was made.
            EXPECT_LE(*wait, *c.wait);
            EXPECT_GE(*wait, *c.wait - 50ms);
        }
    }

    // No policy: nothing runs again. The writer's: everything, while it runs.
    const RetryPolicy none;
    EXPECT_FALSE(none.waitBeforeRerun(failed(1, 1, 0s), false));
    EXPECT_FALSE(none.waitBeforeRerun(failed(1, 0, 0s), true));
    std::atomic<bool> running = true;
    RetryPolicy writer = backOff(250ms, 4s, 1.0);
    writer.keepTrying = &running;
    EXPECT_EQ(writer.waitBeforeRerun(failed(30, 20, std::chrono::hours(1)), true), 4000ms);
    running = false;
    EXPECT_FALSE(writer.waitBeforeRerun(failed(1, 1, 0s), false));
}
