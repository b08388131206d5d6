#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>

namespace Velmora::HTTP {

// The open connections of the web server, so that it keeps serving near its
// open-file limit: when a new connection would pass `limit`, the connection
// that has waited longest for a request (an idle keep-alive connection, or
// one that never sent one) is closed to make room, instead of every client
// being refused until the idle ones time out.
//
// Each session joins for its life (a Membership) and says when it waits for a
// request (idle) and when it has one (busy); that costs an atomic store, no
// lock. Looking for the oldest idle connection walks the members under the
// lock, which only happens at the limit.
//
// Threads: any. The lock is held to join, leave and look for the oldest idle
// member; a member's closer runs under it and must only post work elsewhere.
class ConnectionRegistry {
    struct Member;

public:
    using Clock = std::chrono::steady_clock;
    // Asks one idle connection to close (on its own strand); must not block.
    using Closer = std::function<void()>;

    class Membership {
    public:
        Membership() = default;
        ~Membership();
        Membership(Membership&& other) noexcept;
        Membership& operator=(Membership&& other) noexcept;
        Membership(const Membership&) = delete;
        Membership& operator=(const Membership&) = delete;

        // Waiting for a request from now on (its deadline runs).
        void idle();
        // A request is being read, handled or answered.
        void busy();

    private:
        friend class ConnectionRegistry;
        Membership(ConnectionRegistry* registry, std::list<Member>::iterator member)
            : registry(registry), member(member)
        {
        }

        ConnectionRegistry* registry = nullptr;
        std::list<Member>::iterator member;
    };

    explicit ConnectionRegistry(std::size_t limit) : limit_(limit) {}
    ConnectionRegistry(const ConnectionRegistry&) = delete;
    ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

    // A new connection joins; `closer` closes it when it is chosen as the oldest idle one.
    Membership join(Closer closer);

    // The connections open now (closed ones count until their session is gone).
    std::size_t size() const;
    std::size_t limit() const { return limit_; }
    // Before a new connection: true when it fits under the limit, or when an
    // idle connection was asked to close for it; false when every connection
    // is busy.
    bool makeRoom();
    // Asks the connection that has been idle longest to close; false when none is idle.
    bool closeOldestIdle();

private:
    struct Member {
        Closer closer;
        // Clock ticks since the epoch of the moment it became idle; 0 while busy.
        std::atomic<std::int64_t> idleSince{0};
    };

    void leave(std::list<Member>::iterator member);

    const std::size_t limit_;
    mutable std::mutex mutex;
    std::list<Member> members;
};

} // namespace Velmora::HTTP
