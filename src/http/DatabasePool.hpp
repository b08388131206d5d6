#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Velmora::DB {
struct ConnectionConfig;
}

namespace Velmora::HTTP {

// The threads that do the web server's database work, so that requests that
// need the database never hold up those that do not: the I/O threads only
// read, route and write, and hand what needs the database to this pool. Each
// pool thread has its own database connection and record caches (the
// thread-local ones of ControllerBase and ApiController), made on its first
// job from the connection settings the pool hands each thread as it starts.
//
// The queue is bounded twice: a job offered while `queueLimit` jobs wait is
// refused (the caller answers 503 at once), and a job that has waited
// `queueWait` without a free thread is expired (answered 503) instead of run,
// so a database that hangs makes requests fail within a known time instead of
// piling them up.
//
// Threads: submit() from any thread; run() on a pool thread; expire() on the
// pool's watch thread. One mutex guards the queue and is never held while a
// job runs or expires.
class DatabasePool {
public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        unsigned threads = 1;
        std::size_t queueLimit = 64;
        Clock::duration queueWait = std::chrono::seconds(5);
        // What each thread's own connection is opened with (ThreadConnection::use).
        std::shared_ptr<const DB::ConnectionConfig> connection;
    };

    // One request's database work.
    class Job {
    public:
        virtual ~Job() = default;
        // The work, on a pool thread.
        virtual void run() = 0;
        // Instead of run(), when the job waited too long.
        virtual void expire() = 0;
    };

    // Starts the threads. Throws std::invalid_argument for 0 threads or a queue of 0.
    explicit DatabasePool(Settings settings);
    // stop().
    ~DatabasePool();
    DatabasePool(const DatabasePool&) = delete;
    DatabasePool& operator=(const DatabasePool&) = delete;

    // Queues the job; false (and the job untouched) when the queue is full or
    // the pool has stopped.
    bool submit(std::unique_ptr<Job>& job);

    // Drops the jobs that wait (neither run nor expired), lets the running
    // ones finish and joins the threads. Idempotent.
    void stop();

    const Settings& settings() const { return settings_; }

private:
    struct Waiting {
        Clock::time_point deadline;
        std::unique_ptr<Job> job;
    };

    void work();
    void watch();

    const Settings settings_;
    std::mutex mutex;
    std::condition_variable jobQueued;
    std::condition_variable queueChanged;
    std::deque<Waiting> queue;
    bool stopping = false;
    std::vector<std::thread> workers;
    std::thread watcher;
};

} // namespace Velmora::HTTP
