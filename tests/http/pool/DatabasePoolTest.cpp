// The database pool's bounds, with jobs that stand in for requests: a full
// queue refuses at once, a job that waits too long is expired instead of run,
// and stopping drops what waits.
#include "DatabasePool.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Eventually.hpp"

namespace {

using namespace std::chrono_literals;
using Velmora::HTTP::DatabasePool;
using Velmora::TestSupport::eventually;

// What happened to one job.
struct Outcome {
    std::atomic<bool> ran{false};
    std::atomic<bool> expired{false};
};

// A job that records its outcome; while `gate` is not ready its run waits for it.
class RecordingJob : public DatabasePool::Job {
public:
    RecordingJob(Outcome& outcome, std::shared_future<void> gate = {}) : outcome(outcome), gate(std::move(gate)) {}

    void run() override
    {
        outcome.ran = true;
        if (gate.valid()) {
            gate.wait();
        }
    }
    void expire() override { outcome.expired = true; }

private:
    Outcome& outcome;
    std::shared_future<void> gate;
};

bool offer(DatabasePool& pool, Outcome& outcome, std::shared_future<void> gate = {})
{
    std::unique_ptr<DatabasePool::Job> job = std::make_unique<RecordingJob>(outcome, gate);
    const bool taken = pool.submit(job);
    EXPECT_EQ(job == nullptr, taken) << "a refused job stays with the caller";
    return taken;
}

// Keeps a pool thread busy (as a request stuck on the database) until `release` is set.
void occupyAThread(DatabasePool& pool, Outcome& busy, std::promise<void>& release)
{
    ASSERT_TRUE(offer(pool, busy, release.get_future().share()));
    ASSERT_TRUE(eventually([&] { return busy.ran.load(); }));
}

TEST(DatabasePoolTest, AFullQueueRefusesAtOnceAndTheWaitingJobsRunInTurn)
{
    DatabasePool pool({1, 2, 600s, nullptr});
    std::promise<void> release;
    Outcome busy;
    ASSERT_NO_FATAL_FAILURE(occupyAThread(pool, busy, release));

    Outcome second;
    Outcome third;
    Outcome refused;
    EXPECT_TRUE(offer(pool, second));
    EXPECT_TRUE(offer(pool, third));
    EXPECT_FALSE(offer(pool, refused));

    release.set_value();
    EXPECT_TRUE(eventually([&] { return second.ran && third.ran; }));
    EXPECT_FALSE(second.expired || third.expired || refused.ran || refused.expired);
}

TEST(DatabasePoolTest, AJobThatWaitsTooLongIsExpiredInsteadOfRun)
{
    DatabasePool pool({1, 8, 100ms, nullptr});
    std::promise<void> release;
    Outcome busy;
    ASSERT_NO_FATAL_FAILURE(occupyAThread(pool, busy, release));

    std::vector<std::unique_ptr<Outcome>> waiting;
    for (int i = 0; i < 4; ++i) {
        waiting.push_back(std::make_unique<Outcome>());
        ASSERT_TRUE(offer(pool, *waiting.back()));
    }
    // Expired while the only thread is still busy, so none of them ever runs.
    EXPECT_TRUE(eventually([&] {
        for (const auto& outcome : waiting) {
            if (!outcome->expired) {
                return false;
            }
        }
        return true;
    }));
    release.set_value();
    Outcome later;
    EXPECT_TRUE(offer(pool, later));
    EXPECT_TRUE(eventually([&] { return later.ran.load(); }));
    for (const auto& outcome : waiting) {
        EXPECT_FALSE(outcome->ran);
    }
}

TEST(DatabasePoolTest, StoppingDropsWhatWaitsLetsTheRunningFinishAndRefusesMore)
{
    DatabasePool pool({1, 8, 600s, nullptr});
    std::promise<void> release;
    Outcome busy;
    ASSERT_NO_FATAL_FAILURE(occupyAThread(pool, busy, release));
    Outcome waiting;
    ASSERT_TRUE(offer(pool, waiting));

    auto stopped = std::async(std::launch::async, [&] { pool.stop(); });
    EXPECT_EQ(stopped.wait_for(200ms), std::future_status::timeout) << "the running job is not cut off";
    release.set_value();
    stopped.get();
    EXPECT_FALSE(waiting.ran || waiting.expired);
    Outcome after;
    EXPECT_FALSE(offer(pool, after));
    pool.stop();
}

TEST(DatabasePoolTest, NeedsAThreadAndAQueue)
{
    EXPECT_THROW(DatabasePool({0, 1, 1s, nullptr}), std::invalid_argument);
    EXPECT_THROW(DatabasePool({1, 0, 1s, nullptr}), std::invalid_argument);
}

} // namespace
