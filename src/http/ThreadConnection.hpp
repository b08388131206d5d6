#pragma once

#include <exception>
#include <memory>

namespace Velmora::DB {
class Connection;
struct ConnectionConfig;
}

namespace Velmora::HTTP {

// A handler reached for the database where it must not wait for it (an I/O
// thread), though its route said it needs none: a fault of the route table,
// which the router logs and answers 500 (never by routing the request again).
class DatabaseNeeded : public std::exception {
public:
    const char* what() const noexcept override
    {
        return "the handler reached for the database on an I/O thread, though its route says it needs none";
    }
};

// The calling thread's own database connection and its barrier: the work
// behind ControllerBase::getConnection, closeConnection and DatabaseBarrier,
// whose header states the rules. The connection is kept usable by a
// KeepAlive (checked after 8 hours); a statement on it that meets a lost
// connection is run once more over a new one before it fails, and one that
// the server refuses for now is run again with back-off until the read
// time-out has passed.
//
// Threads: all state is the calling thread's own (thread_local); nothing is
// shared, no lock is taken.
class ThreadConnection {
public:
    ThreadConnection() = delete;

    // The settings this thread's connection is opened with, handed to the
    // thread before its first get() (the database pool's threads get them as
    // they start). A thread handed none fails get() with a clear error.
    static void use(std::shared_ptr<const DB::ConnectionConfig> settings);

    static DB::Connection& get();
    static void close();
    // Bars the database on this thread; true when it was not barred before
    // (the outermost barrier, which alone lifts it again).
    static bool bar();
    static void unbar();
};

} // namespace Velmora::HTTP
