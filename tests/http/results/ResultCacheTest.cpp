// The shared cache of built answers on its own: validators, the byte bound
// and its order of eviction, concurrent misses and failing builds.
#include <atomic>
#include <cstddef>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ResultCache.hpp"
#include "support/Eventually.hpp"

using Velmora::HTTP::ResultCache;

namespace {

// Builds `text` and counts the builds.
struct CountingBuild {
    std::string text;
    // A pointer, so every copy of the functor handed to the cache adds to the test's one counter.
    int* builds;
    std::string operator()() const
    {
        ++*builds;
        return text;
    }
};

// An entry's bytes besides its text, for a key and validator of these lengths.
std::size_t entryBytes(const std::string& key, const std::string& validator, const std::string& text)
{
    // Follows the cache's own accounting of an entry: the string object, the capacity of a fresh
    // copy of the text, the key twice, the validator once, and ENTRY_OVERHEAD. The byte figures in
    // the tests below hold only while this matches.
    return sizeof(std::string) + std::string(text).capacity() + 2 * key.size() + validator.size() +
           ResultCache::ENTRY_OVERHEAD;
}

} // namespace

// A hit needs both the key and the validator to match. Tracing the calls, the builds are [1], [2],
// [8] and [1 again], four in all, and the hits are the second v1 call and the second v2 call.
// race/7 holds one entry at a time, so two keys give two entries.
TEST(ResultCacheTest, AnswersTheKeptTextOnlyUnderItsValidator)
{
    ResultCache cache;
    int builds = 0;
    const auto first = cache.obtainText("race/7", "v1", CountingBuild{"[1]", &builds});
    const auto again = cache.obtainText("race/7", "v1", CountingBuild{"[never]", &builds});
    EXPECT_EQ(*again, "[1]");
    // The hit hands out the same shared string, so the two pointers compare equal.
    EXPECT_EQ(again.get(), first.get()); // the same bytes, not a copy
    EXPECT_EQ(builds, 1);

    EXPECT_EQ(*cache.obtainText("race/7", "v2", CountingBuild{"[2]", &builds}), "[2]");
    EXPECT_EQ(*cache.obtainText("race/8", "v2", CountingBuild{"[8]", &builds}), "[8]"); // another key
    EXPECT_EQ(*cache.obtainText("race/7", "v2", CountingBuild{"[never]", &builds}), "[2]");
    // The newer build replaced the older one under its key.
    EXPECT_EQ(*cache.obtainText("race/7", "v1", CountingBuild{"[1 again]", &builds}), "[1 again]");
    EXPECT_EQ(builds, 4);
    const ResultCache::Stats stats = cache.stats();
    EXPECT_EQ(stats.hits, 2u);
    EXPECT_EQ(stats.misses, 4u);
    EXPECT_EQ(stats.entries, 2u);
}

// The key and validator match, but the kept value is a string; asking for an int builds again,
// which makes two builds.
TEST(ResultCacheTest, AValueKeptAsAnotherTypeIsAMiss)
{
    ResultCache cache;
    int builds = 0;
    cache.obtainText("driver/1", "v", CountingBuild{"text", &builds});
    const auto number = cache.obtain<int>("driver/1", "v", [&] {
        ++builds;
        return ResultCache::Built<int>{std::make_shared<const int>(42), sizeof(int)};
    });
    EXPECT_EQ(*number, 42);
    EXPECT_EQ(builds, 2);
}

TEST(ResultCacheTest, TheByteBoundEvictsTheLeastRecentlyUsedFirst)
{
    const std::string text(1000, 'x');
    const std::size_t oneEntry = entryBytes("k0", "v", text);
    // The bound is exactly three entries of this size.
    ResultCache cache(3 * oneEntry); // room for three
    int builds = 0;
    for (const char* key : {"k0", "k1", "k2"}) {
        cache.obtainText(key, "v", CountingBuild{text, &builds});
    }
    EXPECT_EQ(cache.stats().bytes, 3 * oneEntry);
    cache.obtainText("k0", "v", CountingBuild{text, &builds}); // k0 used again: k1 is now the oldest
    cache.obtainText("k3", "v", CountingBuild{text, &builds}); // evicts k1
    EXPECT_EQ(builds, 4);

    const struct {
        const char* key;
        bool kept;
    } cases[] = {{"k0", true}, {"k2", true}, {"k3", true}, {"k1", false}};
    // k1 is checked last: rebuilding it needs room and evicts the oldest kept entry, which would
    // turn a later check of a kept key into a build.
    for (const auto& c : cases) {
        const int before = builds;
        cache.obtainText(c.key, "v", CountingBuild{text, &builds});
        EXPECT_EQ(builds == before, c.kept) << c.key;
    }
    const ResultCache::Stats stats = cache.stats();
    EXPECT_LE(stats.bytes, cache.capacity());
    EXPECT_EQ(stats.entries, 3u);
    // One eviction for k3 and one for the rebuilt k1.
    EXPECT_GE(stats.evictions, 2u);
}

TEST(ResultCacheTest, AValueLargerThanTheBoundIsAnsweredButNotKept)
{
    // With a 4096-byte bound, the 8192-byte text is built and returned on both calls but never
    // stored, so builds reach three and the small entry is not evicted to make room for it.
    ResultCache cache(4096);
    int builds = 0;
    cache.obtainText("small", "v", CountingBuild{"s", &builds});
    const std::string large(8192, 'y');
    EXPECT_EQ(*cache.obtainText("large", "v", CountingBuild{large, &builds}), large);
    EXPECT_EQ(*cache.obtainText("large", "v", CountingBuild{large, &builds}), large);
    EXPECT_EQ(builds, 3);
    EXPECT_EQ(cache.stats().entries, 1u); // the small one stayed
    EXPECT_LE(cache.stats().bytes, cache.capacity());
}

// The first caller's build blocks on released. Waiting until that build has been counted makes it
// the build in progress before the other five callers arrive and wait on it.
TEST(ResultCacheTest, ConcurrentMissesOfOneKeyAndValidatorBuildOnce)
{
    ResultCache cache;
    std::atomic<int> builds{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const auto build = [&] {
        ++builds;
        released.wait();
        return std::string("built");
    };
    constexpr int CALLERS = 6;
    std::vector<std::future<std::shared_ptr<const std::string>>> answers;
    answers.push_back(std::async(std::launch::async, [&] { return cache.obtainText("k", "v", build); }));
    ASSERT_TRUE(Velmora::TestSupport::eventually([&] { return builds.load() == 1; }));
    for (int i = 1; i < CALLERS; ++i) {
        answers.push_back(std::async(std::launch::async, [&] { return cache.obtainText("k", "v", build); }));
    }
    // If the call under the other validator waited for that build, it would never return, since
    // the release comes only after it.
    ASSERT_TRUE(Velmora::TestSupport::eventually([&] { return cache.stats().waiting == CALLERS - 1; }));
    // A miss under another validator does not wait for that build.
    EXPECT_EQ(*cache.obtainText("k", "other", [] { return std::string("other"); }), "other");
    release.set_value();

    const auto first = answers.front().get();
    // The front future was already read and is no longer valid, so the loop checks only the other
    // five.
    for (auto& answer : answers) {
        if (answer.valid()) {
            EXPECT_EQ(answer.get().get(), first.get());
        }
    }
    EXPECT_EQ(*first, "built");
    EXPECT_EQ(builds.load(), 1);
    EXPECT_EQ(cache.stats().waits, static_cast<std::uint64_t>(CALLERS - 1));
}

// The build's exception is rethrown to the caller that ran it. The waiting caller then runs its
// own build instead of receiving the failure, and its result is kept, as the final call with a
// fresh counter shows.
TEST(ResultCacheTest, AFailedBuildReachesItsCallerAndTheWaitersBuildThemselves)
{
    ResultCache cache;
    std::atomic<int> builds{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto failing = std::async(std::launch::async, [&] {
        return cache.obtainText("k", "v", [&]() -> std::string {
            ++builds;
            released.wait();
            throw std::runtime_error("Lost connection to server during query");
        });
    });
    ASSERT_TRUE(Velmora::TestSupport::eventually([&] { return builds.load() == 1; }));
    auto waiter = std::async(std::launch::async, [&] {
        return cache.obtainText("k", "v", [&] {
            ++builds;
            return std::string("second try");
        });
    });
    ASSERT_TRUE(Velmora::TestSupport::eventually([&] { return cache.stats().waiting == 1; }));
    release.set_value();

    EXPECT_THROW(failing.get(), std::runtime_error);
    EXPECT_EQ(*waiter.get(), "second try");
    EXPECT_EQ(builds.load(), 2);
    int later = 0;
    EXPECT_EQ(*cache.obtainText("k", "v", CountingBuild{"never", &later}), "second try");
    EXPECT_EQ(later, 0);
}
