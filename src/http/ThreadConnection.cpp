#include "ThreadConnection.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "db/Connection.hpp"
#include "db/ConnectionConfig.hpp"
#include "util/Util.hpp"

namespace Velmora::HTTP {

namespace {

// A connection is tested when it was last checked this long ago or more.
constexpr std::int64_t CONNECTION_CHECK_INTERVAL_US = 8LL * 60 * 60 * 1000 * 1000;

std::int64_t nowMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct HeldConnection {
    std::shared_ptr<const DB::ConnectionConfig> settings;
    std::unique_ptr<DB::Connection> db;
    std::int64_t lastPing = 0;
};

thread_local HeldConnection threadConnection;
// Set while a DatabaseBarrier lives on the thread.
thread_local bool databaseBarred = false;

} // namespace

void ThreadConnection::use(std::shared_ptr<const DB::ConnectionConfig> settings)
{
    threadConnection.settings = std::move(settings);
}

DB::Connection& ThreadConnection::get()
{
    if (databaseBarred) {
        throw DatabaseNeeded();
    }
    HeldConnection& thread = threadConnection;
    if (!thread.db) {
        if (!thread.settings) {
            throw std::runtime_error("This thread was handed no database settings to connect with");
        }
        thread.db = std::make_unique<DB::Connection>(*thread.settings);
        thread.lastPing = Util::currentSqlTimestamp().time_since_epoch().count();
    }
    const std::int64_t now = nowMicroseconds();
    if (now - thread.lastPing >= CONNECTION_CHECK_INTERVAL_US) {
        thread.lastPing = now;
        if (!thread.db->isConnected()) {
            thread.db->reconnect();
        }
    }
    return *thread.db;
}

bool ThreadConnection::bar()
{
    const bool outer = !databaseBarred;
    databaseBarred = true;
    return outer;
}

void ThreadConnection::unbar()
{
    databaseBarred = false;
}

void ThreadConnection::close()
{
    threadConnection.db.reset();
}

} // namespace Velmora::HTTP
