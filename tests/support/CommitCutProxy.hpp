#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/ConnectionConfig.hpp"

namespace Velmora::TestSupport {

// A TCP proxy on 127.0.0.1 in front of the test database server that cuts a
// connection at its next COMMIT, as a network fault or a killed connection
// would: either before the server sees the COMMIT (the transaction does not
// land) or once the server has answered it (it landed, but the client never
// hears so). Everything else passes through unchanged.
//
// Threads: one accepting, one per connection; stops and joins them when it goes.
class CommitCutProxy {
public:
    enum class Cut { BEFORE_COMMIT, AFTER_COMMIT };

    explicit CommitCutProxy(const DB::ConnectionConfig& server);
    ~CommitCutProxy();
    CommitCutProxy(const CommitCutProxy&) = delete;
    CommitCutProxy& operator=(const CommitCutProxy&) = delete;

    // The server's settings with the proxy's address in place of its own.
    DB::ConnectionConfig settings() const;
    // Arms one cut for the next COMMIT any connection sends.
    void cutNextCommit(Cut how);
    // Cuts made so far.
    int cuts() const { return cuts_; }

private:
    void acceptLoop();
    void relay(int client);
    // Forwards the client's complete packets to the server; false once the connection was cut.
    bool forwardPackets(std::string& pending, int server);

    DB::ConnectionConfig server_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> armed_{-1}; // -1: none, else a Cut
    std::atomic<int> cuts_{0};
    std::mutex threadsMutex_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

} // namespace Velmora::TestSupport
