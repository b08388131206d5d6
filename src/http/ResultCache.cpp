/*
 * Implements the byte-bounded, least-recently-used result store and the one shared build per key
 * and validator. obtainErased looks in the kept entries, then at any build in flight, and
 * otherwise lists a new Flight and calls runBuild. runBuild runs the build outside the mutex, then
 * keeps the value with keepLocked and wakes the waiters. findLocked and keepLocked expect mutex_
 * to be held by their caller. entries_ and index_ refer to each other, and stats_.bytes is the sum
 * of the kept entries' byte counts.
 */
#include "ResultCache.hpp"

#include <utility>

namespace Velmora::HTTP {

ResultCache::ResultCache(std::size_t capacityBytes) : capacity_(capacityBytes) {}

ResultCache::Stats ResultCache::stats() const
{
    std::lock_guard lock(mutex_);
    return stats_;
}

std::shared_ptr<const void> ResultCache::obtainErased(const std::string& key, const std::string& validator,
                                                      std::type_index type, const ErasedBuild& build)
{
    std::unique_lock lock(mutex_);
    // The loop comes round again after a waited build threw: by then another caller may have kept
    // a value or started a new flight, so both checks run again before this caller builds.
    for (;;) {
        if (auto kept = findLocked(key, validator, type)) {
            ++stats_.hits;
            return kept;
        }
        const auto flying = flights_.find(key);
        // Only a flight with the same validator and type is joined; for any other this caller
        // builds too, and its flight replaces that one in flights_.
        if (flying == flights_.end() || flying->second->validator != validator || flying->second->type != type) {
            break;
        }
        const std::shared_ptr<Flight> flight = flying->second;
        ++stats_.waiting;
        // The flight is held by shared_ptr so it stays valid after runBuild erases it from
        // flights_; the wait releases the mutex while asleep.
        done_.wait(lock, [&flight] { return flight->finished; });
        --stats_.waiting;
        if (flight->value) {
            ++stats_.waits;
            return flight->value;
        }
        // That build threw: look again, and build here when nobody else does.
    }
    ++stats_.misses;
    auto flight = std::make_shared<Flight>(Flight{validator, type, false, nullptr});
    flights_[key] = flight; // a build under another validator goes on, unlisted
    // Released before the build so that other keys and other callers are served meanwhile.
    lock.unlock();
    return runBuild(key, flight, build);
}

std::shared_ptr<const void> ResultCache::runBuild(const std::string& key, const std::shared_ptr<Flight>& flight,
                                                  const ErasedBuild& build)
{
    // Runs under the mutex. It erases the listed flight only if it is still this one, since a
    // later build under another validator may have replaced it, and wakes every waiter to check
    // its own flight.
    const auto land = [&](std::shared_ptr<const void> value) {
        flight->value = std::move(value);
        flight->finished = true;
        const auto listed = flights_.find(key);
        if (listed != flights_.end() && listed->second == flight) {
            flights_.erase(listed);
        }
        done_.notify_all();
    };
    Erased built;
    try {
        built = build();
    } catch (...) {
        std::lock_guard lock(mutex_);
        land(nullptr);
        throw;
    }
    std::lock_guard lock(mutex_);
    // An empty value is returned but not kept; waiters take it as a failed build and look again.
    if (built.value) {
        keepLocked(key, flight->validator, flight->type, built);
    }
    land(built.value);
    return built.value;
}

std::shared_ptr<const void> ResultCache::findLocked(const std::string& key, const std::string& validator,
                                                    std::type_index type)
{
    const auto found = index_.find(key);
    if (found == index_.end()) {
        return nullptr;
    }
    const Entries::iterator entry = found->second;
    if (entry->validator != validator || entry->type != type) {
        return nullptr;
    }
    // A hit moves to the front, so eviction from the back removes the least recently used.
    entries_.splice(entries_.begin(), entries_, entry);
    return entry->value;
}

void ResultCache::keepLocked(const std::string& key, const std::string& validator, std::type_index type,
                             Erased built)
{
    // Any older entry under the key, for another validator or type, goes first, so a key has at
    // most one entry.
    if (const auto old = index_.find(key); old != index_.end()) {
        stats_.bytes -= old->second->bytes;
        entries_.erase(old->second);
        index_.erase(old);
    }
    // The key is held twice: in the entry and in the index.
    const std::size_t bytes = built.bytes + 2 * key.size() + validator.size() + ENTRY_OVERHEAD;
    // The older entry is already gone here, so the entry count is refreshed before returning.
    if (bytes > capacity_) {
        stats_.entries = entries_.size();
        return;
    }
    entries_.push_front(Entry{key, validator, type, std::move(built.value), bytes});
    index_.emplace(key, entries_.begin());
    stats_.bytes += bytes;
    // The new entry at the front fits the bound on its own, so eviction stops before reaching it.
    while (stats_.bytes > capacity_) {
        const Entry& last = entries_.back();
        stats_.bytes -= last.bytes;
        // The index is erased by the entry's key before pop_back destroys that entry.
        index_.erase(last.key);
        entries_.pop_back();
        ++stats_.evictions;
    }
    stats_.entries = entries_.size();
}

} // namespace Velmora::HTTP
