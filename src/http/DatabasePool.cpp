/*
 * Runs database jobs on a fixed set of threads fed by one deque under one mutex: submit appends a
 * job with its deadline, workers take jobs from the front and run them, and the watcher thread
 * expires a front job whose deadline passes first. jobQueued wakes workers; queueChanged wakes the
 * watcher whenever the front may have changed.
 */
#include "DatabasePool.hpp"

#include <stdexcept>
#include <utility>

#include "ThreadConnection.hpp"

namespace Velmora::HTTP {

DatabasePool::DatabasePool(Settings settings) : settings_(settings)
{
    if (settings_.threads == 0 || settings_.queueLimit == 0) {
        throw std::invalid_argument("The database pool needs at least one thread and a queue");
    }
    workers.reserve(settings_.threads);
    for (unsigned i = 0; i < settings_.threads; ++i) {
        // The threads start only here, after every member they use has been built.
        workers.emplace_back([this] { work(); });
    }
    watcher = std::thread([this] { watch(); });
}

DatabasePool::~DatabasePool()
{
    stop();
}

bool DatabasePool::submit(std::unique_ptr<Job>& job)
{
    {
        std::lock_guard lock(mutex);
        if (stopping || queue.size() >= settings_.queueLimit) {
            return false;
        }
        // All jobs wait the same queueWait on a steady clock, so deadlines only grow towards the
        // back and watch need look at the front alone.
        queue.push_back({Clock::now() + settings_.queueWait, std::move(job)});
    }
    jobQueued.notify_one();
    queueChanged.notify_one();
    return true;
}

void DatabasePool::stop()
{
    std::deque<Waiting> dropped;
    {
        std::lock_guard lock(mutex);
        // A second call finds the workers joined and cleared and does nothing.
        if (stopping && workers.empty()) {
            return;
        }
        stopping = true;
        dropped.swap(queue);
    }
    jobQueued.notify_all();
    queueChanged.notify_all();
    for (std::thread& worker : workers) {
        worker.join();
    }
    workers.clear();
    if (watcher.joinable()) {
        watcher.join();
    }
    // The jobs go outside the lock: releasing one may release its connection.
    dropped.clear();
}

void DatabasePool::work()
{
    ThreadConnection::use(settings_.connection);
    while (true) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock lock(mutex);
            jobQueued.wait(lock, [this] { return stopping || !queue.empty(); });
            if (stopping) {
                return;
            }
            job = std::move(queue.front().job);
            queue.pop_front();
        }
        // The front just left, so the watcher must drop its wait for that job's deadline.
        queueChanged.notify_one();
        job->run();
    }
}

// Expires the jobs that waited their time, oldest first (the queue is in
// order of their deadlines).
void DatabasePool::watch()
{
    std::unique_lock lock(mutex);
    while (!stopping) {
        if (queue.empty()) {
            queueChanged.wait(lock);
            continue;
        }
        const Clock::time_point deadline = queue.front().deadline;
        if (Clock::now() < deadline) {
            queueChanged.wait_until(lock, deadline);
            continue;
        }
        std::unique_ptr<Job> late = std::move(queue.front().job);
        queue.pop_front();
        // Expiring runs unlocked, so submits and workers are not held up meanwhile.
        lock.unlock();
        late->expire();
        late.reset();
        lock.lock();
    }
}

} // namespace Velmora::HTTP
