#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "db/ConnectionConfig.hpp"

namespace Velmora::TestSupport {

// A TCP proxy on 127.0.0.1 in front of the test database server that cuts a
// connection at its next COMMIT, as a network fault or a killed connection
// would: either before the server sees the COMMIT (the transaction does not
// land) or once the server has answered it (it landed, but the client never
// hears so). It can also cut a connection at a chosen statement, and turn
// new connections away, as a database that has gone, and answer statements
// itself with a refusal for a while, as a cluster node cut off from the
// others does ("WSREP has not yet prepared node", 1047) until a proxy in front
// of it takes it out. Everything else passes through unchanged.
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
    // Cuts the connection that sends a statement holding `text`, before the
    // server sees it, for the next `count` such statements.
    void cutQueries(const std::string& text, int count = 1);
    // While set, every new connection is closed as soon as it arrives.
    void refuseConnections(bool refuse) { refusing_ = refuse; }
    // For `duration` from now, every statement of any connection is answered
    // with error 1047 instead of reaching the server; the connection stays
    // open. A duration of 0 ends such a refusal.
    void refuseStatementsFor(std::chrono::milliseconds duration);
    // Statements refused so far.
    int refusals() const { return refusals_; }
    // Cuts made so far.
    int cuts() const { return cuts_; }

private:
    void acceptLoop();
    void relay(int client);
    // Forwards the client's complete packets to the server, or answers them
    // with a refusal; false once the connection was cut.
    bool forwardPackets(std::string& pending, int client, int server);
    // Whether statements are refused now (and counts the refusal).
    bool takeRefusal(std::string_view payload);
    // Whether the packet's payload is a statement armed to be cut (and takes that cut).
    bool takeQueryCut(std::string_view payload);

    DB::ConnectionConfig server_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> armed_{-1}; // -1: none, else a Cut
    std::atomic<int> cuts_{0};
    std::atomic<bool> refusing_{false};
    std::atomic<std::chrono::steady_clock::rep> refuseUntil_{0};
    std::atomic<int> refusals_{0};
    std::mutex queryCutMutex_;
    std::string queryCutText_;
    int queryCutsLeft_ = 0;
    std::mutex threadsMutex_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

} // namespace Velmora::TestSupport
