#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace Velmora::HTTP {

// Built result answers (or the data they are built from) shared by every
// thread of the web server, each kept under its key (the route and its
// values) with a validator: the text of a cheap statement that changes
// whenever anything the answer shows changes (ResultValidator.hpp).
//
// A value is handed out only for the validator it was built under. The
// caller reads the validator BEFORE building: an answer built from data newer
// than its validator is rebuilt once more on the next request, never served
// stale.
//
// Bounded by bytes (each value's own count plus its key, validator and
// bookkeeping); the least recently used entries leave first. A value larger
// than the whole bound is answered but not kept.
//
// Concurrent misses of one key under one validator build once: the first
// builds (without the lock), the others wait for it and take its value. When
// the build throws, the exception reaches its own caller only; a waiter then
// builds itself. A miss under another validator never waits.
//
// Threads: every method may be called from any thread at once. One mutex
// guards the entries and the builds in progress; no build, and no other lock,
// is ever run under it.
class ResultCache {
public:
    static constexpr std::size_t CAPACITY_BYTES = 64 * 1024 * 1024;
    // Counted per entry besides its value, key and validator (list node, map node, control blocks).
    static constexpr std::size_t ENTRY_OVERHEAD = 160;

    explicit ResultCache(std::size_t capacityBytes = CAPACITY_BYTES);
    ~ResultCache() = default;
    ResultCache(const ResultCache&) = delete;
    ResultCache& operator=(const ResultCache&) = delete;

    // What a build returns: the value and the bytes it holds.
    template <typename T>
    struct Built {
        std::shared_ptr<const T> value;
        std::size_t bytes = 0;
    };

    // The value kept under `key` for `validator`; otherwise the value of
    // `build()` (a callable returning Built<T>), kept under both. A value kept
    // under the key as another type counts as a miss.
    template <typename T, typename Build>
    std::shared_ptr<const T> obtain(const std::string& key, const std::string& validator, Build&& build)
    {
        const ErasedBuild erased = [&build]() -> Erased {
            Built<T> built = build();
            return Erased{std::move(built.value), built.bytes};
        };
        return std::static_pointer_cast<const T>(obtainErased(key, validator, typeid(T), erased));
    }

    // obtain for an answer text: `build()` returns the std::string.
    template <typename Build>
    std::shared_ptr<const std::string> obtainText(const std::string& key, const std::string& validator, Build&& build)
    {
        return obtain<std::string>(key, validator, [&build] {
            auto text = std::make_shared<const std::string>(build());
            return Built<std::string>{text, sizeof(std::string) + text->capacity()};
        });
    }

    struct Stats {
        std::uint64_t hits = 0;
        std::uint64_t misses = 0; // builds run
        std::uint64_t waits = 0;  // misses that took another thread's build
        std::size_t waiting = 0;  // callers waiting for a build right now
        std::uint64_t evictions = 0;
        std::size_t entries = 0;
        std::size_t bytes = 0;
    };
    Stats stats() const;

    std::size_t capacity() const { return capacity_; }

private:
    struct Erased {
        std::shared_ptr<const void> value;
        std::size_t bytes = 0;
    };
    using ErasedBuild = std::function<Erased()>;

    struct Entry {
        std::string key;
        std::string validator;
        std::type_index type;
        std::shared_ptr<const void> value;
        std::size_t bytes;
    };
    using Entries = std::list<Entry>; // most recently used first

    // A build in progress: waiters sleep on `done` until `finished`.
    struct Flight {
        std::string validator;
        std::type_index type;
        bool finished = false;
        std::shared_ptr<const void> value; // empty when the build threw
    };

    std::shared_ptr<const void> obtainErased(const std::string& key, const std::string& validator,
                                             std::type_index type, const ErasedBuild& build);
    // Under the lock: the kept value for key, validator and type (moved to the front), or empty.
    std::shared_ptr<const void> findLocked(const std::string& key, const std::string& validator, std::type_index type);
    // Under the lock: replaces the key's entry and evicts down to the bound.
    void keepLocked(const std::string& key, const std::string& validator, std::type_index type, Erased built);
    std::shared_ptr<const void> runBuild(const std::string& key, const std::shared_ptr<Flight>& flight,
                                         const ErasedBuild& build);

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable done_;
    Entries entries_;
    std::unordered_map<std::string, Entries::iterator> index_;
    std::unordered_map<std::string, std::shared_ptr<Flight>> flights_;
    Stats stats_;
};

} // namespace Velmora::HTTP
