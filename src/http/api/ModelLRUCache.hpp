#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/Connection.hpp"
#include "model/Car.hpp"
#include "model/Team.hpp"
#include "model/User.hpp"
#include "util/Util.hpp"

namespace Velmora {

// A fixed number of records of one kind (Model::Car, Model::User or
// Model::Team) kept by id, so that a repeated look-up of the same ids is
// answered without the database, while no answer shows data read more than
// 120 s before (see refreshIfStale).
//
// The slots form a ring: entries are put at `tail` and, once all slots are
// taken, evicted from `head`, oldest first. The slots are built once, and the
// index is reserved for `capacity` entries, so filling the cache allocates only
// the index nodes and the records' texts.
//
// Threads: one cache per database pool thread (a thread_local of
// ApiController); it is never shared, and has no lock.
template <typename T>
class ModelLRUCache {
public:
    // The clock is read for lastRefresh; tests hand in their own.
    using Clock = std::function<Util::TimePoint()>;

    // Records read this long ago or more are read again before they are answered.
    static constexpr std::chrono::microseconds REFRESH_AFTER{120'000'000};

    explicit ModelLRUCache(std::size_t capacity, Clock clock = &Util::currentSqlTimestamp)
        : slots(capacity), capacity(capacity), clock(std::move(clock))
    {
        index.max_load_factor(1.0f);
        index.reserve(capacity);
        lastRefresh = this->clock();
    }
    ModelLRUCache(const ModelLRUCache&) = delete;
    ModelLRUCache& operator=(const ModelLRUCache&) = delete;

    std::size_t getCapacity() const { return capacity; }
    std::size_t size() const { return count; }

    // Forgets every entry; the records stay in their slots, never read again.
    void clear()
    {
        index.clear();
        index.reserve(capacity);
        head = 0;
        tail = 0;
        count = 0;
        lastRefresh = clock();
    }

    // True when every id is held (also for no ids).
    bool holdsAll(const std::vector<std::int64_t>& ids) const
    {
        for (const std::int64_t id : ids) {
            if (!index.contains(id)) {
                return false;
            }
        }
        return true;
    }

    // When REFRESH_AFTER has passed since the last refresh, reads every held
    // record again with one query (T::getAllFrom). The time is reset first, so
    // a failing query (thrown) leaves the old records for another period. Ids
    // the database no longer has keep their old records.
    void refreshIfStale(DB::Connection& connection)
    {
        const Util::TimePoint now = clock();
        if (now - lastRefresh < REFRESH_AFTER) {
            return;
        }
        lastRefresh = now;
        std::vector<std::int64_t> held;
        held.reserve(index.size());
        for (const auto& entry : index) {
            held.push_back(entry.first);
        }
        for (T& record : T::getAllFrom(connection, held)) {
            const auto found = index.find(key(record));
            if (found != index.end()) {
                slots[found->second] = std::move(record);
            }
        }
    }

    // Adds a copy of the record, evicting the oldest entry when all slots are
    // taken. A record whose id is held already replaces that entry's record.
    void put(const T& record)
    {
        if (capacity == 0) {
            return;
        }
        const auto held = index.find(key(record));
        if (held != index.end()) {
            slots[held->second] = record;
            return;
        }
        if (count == capacity) {
            index.erase(key(slots[head]));
            head = next(head);
            --count;
        }
        slots[tail] = record;
        index.emplace(key(record), tail);
        tail = next(tail);
        ++count;
    }

    // A copy of the held record of that id; std::out_of_range when it is not held.
    T get(std::int64_t id) const { return slots[index.at(id)]; }

    // Copies of the held records of `ids`, each once, in the order they were
    // put (after a clear(), the order of the query that filled the cache).
    // Ids not held are left out.
    std::vector<T> getInOrderPut(const std::vector<std::int64_t>& ids) const
    {
        std::vector<bool> wanted(capacity, false);
        for (const std::int64_t id : ids) {
            const auto held = index.find(id);
            if (held != index.end()) {
                wanted[held->second] = true;
            }
        }
        std::vector<T> records;
        for (std::size_t i = 0, slot = head; i < count; ++i, slot = next(slot)) {
            if (wanted[slot]) {
                records.push_back(slots[slot]);
            }
        }
        return records;
    }

private:
    static std::int64_t key(const Model::Car& car) { return car.car_id; }
    static std::int64_t key(const Model::User& user) { return user.user_id; }
    static std::int64_t key(const Model::Team& team) { return team.team_id; }

    std::size_t next(std::size_t slot) const { return slot + 1 == capacity ? 0 : slot + 1; }

    std::vector<T> slots;
    std::size_t capacity;
    std::size_t head = 0;
    std::size_t tail = 0;
    std::size_t count = 0;
    Util::TimePoint lastRefresh;
    std::unordered_map<std::int64_t, std::size_t> index;
    Clock clock;
};

} // namespace Velmora
