#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

namespace Velmora::DB {

// The tries of one statement or transaction so far, as its retry policy
// weighs them: when the first began, how many failed for now, and how many
// of those lost the connection.
struct RetryCount {
    std::chrono::steady_clock::time_point firstTry = std::chrono::steady_clock::now();
    int failures = 0;
    int losses = 0;
};

// How a connection rides out a server that has gone away or refuses for now
// (a TransientError): wait, reconnect when needed and run the failed statement
// (or transaction) again, with back-off. Either for as long as `keepTrying` is
// set (the writer: nothing it received is lost while it runs), or within
// limits (the web server's reads: a lost connection is run once more over a
// new one; a refusal for now is waited for until the read time-out has
// passed, then the request fails). No policy, the default: a transient
// failure fails the statement.
//
// Threads: the connection's; `keepTrying` may be cleared by any thread, and a
// pause ends within a slice of it.
struct RetryPolicy {
    // Random fractions in [0, 1), one per wait.
    using Random = std::function<double()>;

    const std::atomic<bool>* keepTrying = nullptr;
    // Without `keepTrying`: how often one statement or transaction may run
    // again after losing its connection (and a lost connection be reconnected
    // for it).
    unsigned lossReruns = 0;
    // Without `keepTrying`: for how long after its first try one statement or
    // transaction that the server refuses for now (TransientRefusal) may still
    // run again; 0: a refusal fails it at once.
    std::chrono::milliseconds refusalWait{0};
    std::chrono::milliseconds firstDelay{250};
    std::chrono::milliseconds maxDelay{4000};
    // Spreads the waits of clients that failed together (all those of a
    // cluster node that went away), so they do not all come back at the same
    // instants: each wait is between half and all of its back-off step. None:
    // the whole step.
    Random random;
    // At most one warning about the outage (or the refusals) per this interval.
    std::chrono::milliseconds warningInterval{std::chrono::minutes(1)};
    // After a COMMIT cut off with the connection, how long to wait for the
    // server to finish with the old connection before looking for the
    // transaction's rows (CommitCheck).
    std::chrono::milliseconds settleLimit{std::chrono::seconds(60)};

    // Random fractions from an engine of its own, seeded from the system's
    // random device: for one connection's policy.
    static Random randomFromDevice();

    // Whether the policy still says to try: `keepTrying` is set, or without
    // it, some reruns are allowed.
    bool active() const;
    // After a failure of what `tries` counts (the failure just met included;
    // `refused`: the server refused it for now, else the connection was
    // lost): how long to wait before running it again, or nothing when it
    // may not run again. Within `refusalWait`, the wait ends with it at the
    // latest.
    std::optional<std::chrono::milliseconds> waitBeforeRerun(const RetryCount& tries, bool refused) const;
    // The back-off step after `failures` failed tries: `firstDelay`, doubling
    // with each further failure up to `maxDelay`; with `random`, between half
    // of it and all of it.
    std::chrono::milliseconds delayAfter(int failures) const;
    // Sleeps `delay` in short slices while the policy is active, so a stopping
    // writer does not wait out a long delay; false once it is not.
    bool pause(std::chrono::milliseconds delay) const;
};

// The warnings a connection gives about an outage or refusals: the first at
// once, then at most one per interval, so a long outage logs a line a minute
// instead of one per try.
class RetryWarnings {
public:
    bool mayWarn(std::chrono::milliseconds interval);

private:
    std::chrono::steady_clock::time_point last_{};
    bool warned_ = false;
};

} // namespace Velmora::DB
