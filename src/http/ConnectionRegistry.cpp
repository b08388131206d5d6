/*
 * Tracks open connections so that, at the limit, the longest-idle one is closed. Members live in a
 * std::list, so the iterator a Membership holds stays valid while others are erased. A Membership
 * leaves the registry when it is destroyed and moves ownership when moved. idle and busy are
 * relaxed atomic stores with no lock, while join, leave, size and the search for the oldest idle
 * member take the mutex.
 */
#include "ConnectionRegistry.hpp"

#include <algorithm>
#include <utility>

namespace Velmora::HTTP {

namespace {

std::int64_t nowTicks()
{
    // Never 0, which marks a busy member.
    return std::max<std::int64_t>(1, ConnectionRegistry::Clock::now().time_since_epoch().count());
}

} // namespace

ConnectionRegistry::Membership::~Membership()
{
    if (registry != nullptr) {
        registry->leave(member);
    }
}

// The moved-from object is left with a null registry, so its destructor does not leave.
ConnectionRegistry::Membership::Membership(Membership&& other) noexcept
    : registry(std::exchange(other.registry, nullptr)), member(other.member)
{
}

ConnectionRegistry::Membership& ConnectionRegistry::Membership::operator=(Membership&& other) noexcept
{
    // Without this guard, a self-move would leave the registry and then keep the erased iterator.
    if (this != &other) {
        if (registry != nullptr) {
            registry->leave(member);
        }
        registry = std::exchange(other.registry, nullptr);
        member = other.member;
    }
    return *this;
}

void ConnectionRegistry::Membership::idle()
{
    // A default or moved-from Membership has no member to mark.
    if (registry != nullptr) {
        member->idleSince.store(nowTicks(), std::memory_order_relaxed);
    }
}

void ConnectionRegistry::Membership::busy()
{
    if (registry != nullptr) {
        member->idleSince.store(0, std::memory_order_relaxed);
    }
}

ConnectionRegistry::Membership ConnectionRegistry::join(Closer closer)
{
    std::lock_guard lock(mutex);
    // The list node is created under the lock; its iterator stays valid until leave erases it.
    members.emplace_back();
    members.back().closer = std::move(closer);
    return Membership(this, std::prev(members.end()));
}

void ConnectionRegistry::leave(std::list<Member>::iterator member)
{
    std::lock_guard lock(mutex);
    members.erase(member);
}

std::size_t ConnectionRegistry::size() const
{
    std::lock_guard lock(mutex);
    return members.size();
}

bool ConnectionRegistry::makeRoom()
{
    // The new connection is not counted; a closed member still counts until its session ends.
    if (size() < limit_) {
        return true;
    }
    return closeOldestIdle();
}

bool ConnectionRegistry::closeOldestIdle()
{
    std::lock_guard lock(mutex);
    Member* oldest = nullptr;
    std::int64_t oldestSince = 0;
    for (Member& member : members) {
        const std::int64_t since = member.idleSince.load(std::memory_order_relaxed);
        // Takes the smallest nonzero timestamp; on a tie, the first member found is kept.
        if (since != 0 && (oldest == nullptr || since < oldestSince)) {
            oldest = &member;
            oldestSince = since;
        }
    }
    if (oldest == nullptr) {
        return false;
    }
    // Chosen once: it counts as busy until its session is gone.
    oldest->idleSince.store(0, std::memory_order_relaxed);
    // Runs while the mutex is held, so the closer must not join, leave or call size, which take
    // the same non-recursive mutex.
    oldest->closer();
    return true;
}

} // namespace Velmora::HTTP
