#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "db/ConnectionConfig.hpp"

namespace Velmora::TestSupport {

// A MariaDB server of a test's own, run by scripts/db in `folder`, for tests
// that stop and start the server: the one the other tests share never moves.
// Initialising it takes a few seconds. Stopped (and its folder kept) with the
// object. A `durable` server syncs every commit to disk, as MariaDB does by
// default (the shared test server does not): for benchmarks.
class PrivateDatabaseServer {
public:
    explicit PrivateDatabaseServer(std::filesystem::path folder, bool durable = false);
    ~PrivateDatabaseServer();
    PrivateDatabaseServer(const PrivateDatabaseServer&) = delete;
    PrivateDatabaseServer& operator=(const PrivateDatabaseServer&) = delete;

    // Host, port, user and password; no database.
    const DB::ConnectionConfig& settings() const { return settings_; }
    // Stops the server; resume() starts it again on the same port with the same account.
    void pause();
    void resume();
    // Stops the server process where it stands (SIGSTOP), as a hung server or
    // a dropped network path looks to its clients: connections stay open and
    // nothing answers. Returns once every thread of the server has stopped.
    // thaw() lets it go on; the destructor thaws it first.
    void freeze();
    void thaw();

private:
    // Runs scripts/db `command` for this folder; its standard output. Throws when it fails.
    std::string run(const std::string& command) const;

    // Sends `signal` to the server process; its pid.
    pid_t signalServer(int signal) const;
    // True when every thread of process `pid` is stopped.
    static bool everyThreadStopped(pid_t pid);

    std::filesystem::path folder_;
    bool durable_ = false;
    bool frozen_ = false;
    DB::ConnectionConfig settings_;
};

} // namespace Velmora::TestSupport
