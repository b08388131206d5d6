#pragma once

#include <chrono>

namespace Velmora::DB {

class Connection;

// Keeps a long-held connection usable: a server closes a connection that has
// been idle for its own time-out, so once `interval` has passed since the
// last check, the connection is tested and reconnected when the test fails.
// The writer's UDP thread checks after each datagram it handles (every 2
// hours), each web server thread each time it hands out its connection
// (every 8 hours). The check time moves only at a check, never at an
// ordinary use, so a connection is tested at most once per interval, and
// always at its first use after a pause of the interval or more.
//
// Thread: that of its connection.
class KeepAlive {
public:
    using Clock = std::chrono::system_clock;

    static constexpr std::chrono::hours WRITER_INTERVAL{2};
    static constexpr std::chrono::hours WEB_SERVER_INTERVAL{8};

    // The first check is due once `interval` has passed since `start`.
    explicit KeepAlive(Clock::duration interval, Clock::time_point start = Clock::now());

    // Whether a check is due at `now`: `interval` or more since the last one.
    bool due(Clock::time_point now = Clock::now()) const;
    // When due: logs at debug level, tests the connection and reconnects it
    // (Connection::reconnect, which also forgets an open transaction) when
    // the test fails. Throws what the reconnection throws; the check counts
    // as made all the same.
    void check(Connection& connection, Clock::time_point now = Clock::now());

private:
    Clock::duration interval_;
    Clock::time_point lastCheck_;
};

} // namespace Velmora::DB
