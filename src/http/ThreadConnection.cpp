#include "ThreadConnection.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

#include "db/Connection.hpp"
#include "db/ConnectionConfig.hpp"
#include "db/KeepAlive.hpp"
#include "db/RetryPolicy.hpp"

namespace Velmora::HTTP {

namespace {

// Every handler only reads (the one write, closing a stale session, is a
// conditional UPDATE that may run twice): a statement that meets a lost
// connection (a restarted server, a cluster node gone) is run once more over
// a new connection, at once, before the request fails. Each try is bounded by
// the connection's time-outs.
DB::RetryPolicy readAgainOnce()
{
    DB::RetryPolicy policy;
    policy.maxReruns = 1;
    policy.firstDelay = std::chrono::milliseconds(0);
    return policy;
}

struct HeldConnection {
    std::shared_ptr<const DB::ConnectionConfig> settings;
    std::unique_ptr<DB::Connection> db;
    std::optional<DB::KeepAlive> keepAlive;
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
        thread.db->setRetryPolicy(readAgainOnce());
        thread.keepAlive.emplace(DB::KeepAlive::WEB_SERVER_INTERVAL);
    }
    thread.keepAlive->check(*thread.db);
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
    threadConnection.keepAlive.reset();
}

} // namespace Velmora::HTTP
