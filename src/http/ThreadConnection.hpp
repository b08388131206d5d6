#pragma once

namespace Velmora::DB {
class Connection;
}

namespace Velmora::HTTP {

// The calling thread's own database connection and its barrier: the work
// behind ControllerBase::getConnection, closeConnection and DatabaseBarrier,
// whose header states the rules.
//
// Threads: all state is the calling thread's own (thread_local); nothing is
// shared, no lock is taken.
class ThreadConnection {
public:
    ThreadConnection() = delete;

    static DB::Connection& get();
    static void close();
    // Bars the database on this thread; true when it was not barred before
    // (the outermost barrier, which alone lifts it again).
    static bool bar();
    static void unbar();
};

} // namespace Velmora::HTTP
