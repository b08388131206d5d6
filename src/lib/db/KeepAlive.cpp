/*
 * Decides from the time of its last check whether a connection is due for a test, and on a due
 * call tests it and reconnects it when it is down.
 */
#include "db/KeepAlive.hpp"

#include <spdlog/spdlog.h>

#include "db/Connection.hpp"

namespace Velmora::DB {

KeepAlive::KeepAlive(Clock::duration interval, Clock::time_point start) : interval_(interval), lastCheck_(start) {}

bool KeepAlive::due(Clock::time_point now) const
{
    return now - lastCheck_ >= interval_;
}

void KeepAlive::check(Connection& connection, Clock::time_point now)
{
    if (!due(now)) {
        return;
    }
    spdlog::debug("Timeout passes since last access to DB, trying to ping...");
    // Moved before the reconnect, so a reconnect that throws still counts as this interval's
    // check.
    lastCheck_ = now;
    if (!connection.isConnected()) {
        connection.reconnect();
    }
}

} // namespace Velmora::DB
