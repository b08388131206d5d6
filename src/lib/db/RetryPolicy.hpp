#pragma once

#include <atomic>
#include <chrono>

namespace Velmora::DB {

// How a connection rides out a server that has gone away or refuses for now
// (a TransientError): wait, reconnect when needed and run the failed statement
// (or transaction) again, with back-off. Either for as long as `keepTrying` is
// set (the writer: nothing it received is lost while it runs), or at most
// `maxReruns` times (the web server's reads: one more run over a new
// connection, then the request fails). No policy, the default: a transient
// failure fails the statement.
//
// Threads: the connection's; `keepTrying` may be cleared by any thread, and a
// pause ends within a slice of it.
struct RetryPolicy {
    const std::atomic<bool>* keepTrying = nullptr;
    // How often one statement or transaction may run again (and a lost
    // connection be reconnected for it); 0: no limit while `keepTrying` is set.
    unsigned maxReruns = 0;
    std::chrono::milliseconds firstDelay{250};
    std::chrono::milliseconds maxDelay{4000};
    // At most one warning about the outage (or the refusals) per this interval.
    std::chrono::milliseconds warningInterval{std::chrono::minutes(1)};
    // After a COMMIT cut off with the connection, how long to wait for the
    // server to finish with the old connection before looking for the
    // transaction's rows (CommitCheck).
    std::chrono::milliseconds settleLimit{std::chrono::seconds(60)};

    // Whether the policy still says to try: `keepTrying` is set, or without
    // it, some reruns are allowed.
    bool active() const;
    // Whether what failed on its `attempt`th try (1 the first) may run again.
    bool allowsRerun(int attempt) const;
    // The wait before the try after the `attempt`th: `firstDelay`, doubling
    // with each attempt up to `maxDelay`.
    std::chrono::milliseconds delayAfter(int attempt) const;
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
