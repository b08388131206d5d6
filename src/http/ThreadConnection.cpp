#include "ThreadConnection.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

#include "config/Configs.hpp"
#include "db/Connection.hpp"
#include "db/ConnectionConfig.hpp"
#include "db/KeepAlive.hpp"
#include "db/RetryPolicy.hpp"

namespace Velmora::HTTP {

namespace {

// Every handler only reads (the one write, closing a stale session, is a
// conditional UPDATE that may run twice). A statement that meets a lost
// connection (a restarted server, a cluster node gone) is run once more over a
// new connection, after a short wait. One that a node refuses for now (a
// cluster node cut off from the others answers 1047 until the proxy in front
// of it takes it out) is run again over a new connection, with back-off,
// until the read time-out has passed since its first try: by then the proxy
// has had the time to send new connections elsewhere, and the request fails.
// Each try is bounded by the connection's time-outs; the waits are spread at
// random, so the threads a node turned away do not all come back together.
DB::RetryPolicy readPolicy(const DB::ConnectionConfig& settings)
{
    DB::RetryPolicy policy;
    policy.lossReruns = 1;
    policy.refusalWait = std::chrono::seconds(settings.readTimeoutSeconds != 0
                                                  ? settings.readTimeoutSeconds
                                                  : CONFIGS::APP_SERVER_DB_READ_TIMEOUT_S_DEFAULT);
    policy.firstDelay = std::chrono::milliseconds(50);
    policy.maxDelay = std::chrono::seconds(1);
    policy.random = DB::RetryPolicy::randomFromDevice();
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
        thread.db->setRetryPolicy(readPolicy(*thread.settings));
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
