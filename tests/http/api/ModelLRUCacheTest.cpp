// ModelLRUCache on its own: eviction order, the 120 s refresh on an injected
// clock, and what a failed refresh leaves.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/ModelLRUCache.hpp"
#include "db/Connection.hpp"
#include "support/LogCapture.hpp"
#include "support/RecordFixtures.hpp"
#include "support/TestDatabase.hpp"

using namespace Velmora;
using namespace std::chrono_literals;
using Model::Car;
using Model::User;
using TestSupport::LogCapture;

namespace {

// A clock the test moves by hand.
struct ManualClock {
    // The clock starts 24 * 365 * 50 hours past the epoch, and it moves only when a test adds to
    // now.
    Util::TimePoint now = Util::TimePoint{} + std::chrono::hours(24 * 365 * 50);

    // The lambda captures this, so the ManualClock must outlive every cache built with it. Here
    // both belong to the same test.
    ModelLRUCache<Car>::Clock reader()
    {
        return [this] { return now; };
    }
};

User user(std::int64_t id)
{
    // Each user is named after its id, so a lookup can be checked by its name.
    return User(id, "user " + std::to_string(id), "", id, "DE");
}

class ModelLRUCacheTest : public ::testing::Test {
protected:
    // A connection that logs each statement it sends, to count them.
    std::unique_ptr<DB::Connection> loggingConnection()
    {
        auto settings = database.config();
        settings->debug = true;
        return std::make_unique<DB::Connection>(*settings);
    }

    std::size_t selects(const LogCapture& log) { return log.countContaining(spdlog::level::debug, "SELECT"); }

    TestSupport::TestDatabase database;
    DB::Connection connection{*database.config()};
    TestSupport::RecordFixtures rows{connection};
    ManualClock clock;
};

} // namespace

TEST(ModelLRUCachePutTest, EvictsTheOldestEntriesFirstOnceAllSlotsAreTaken)
{
    // With capacity 3, putting ids 1 to 5 leaves only 3, 4 and 5. holdsAll of an empty list is
    // true even on an empty cache.
    ModelLRUCache<User> cache(3);
    EXPECT_TRUE(cache.holdsAll({}));
    EXPECT_FALSE(cache.holdsAll({1}));
    for (std::int64_t id = 1; id <= 5; ++id) {
        cache.put(user(id));
    }
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_FALSE(cache.holdsAll({1}));
    EXPECT_FALSE(cache.holdsAll({2}));
    EXPECT_TRUE(cache.holdsAll({3, 4, 5}));
    EXPECT_EQ(cache.get(4).name, "user 4");

    cache.put(user(6));
    EXPECT_FALSE(cache.holdsAll({3}));
    EXPECT_TRUE(cache.holdsAll({4, 5, 6}));
    // get of an id that is not held throws std::out_of_range.
    EXPECT_THROW(cache.get(3), std::out_of_range);

    // A held id takes the new record in its place: nothing is evicted.
    User renamed = user(5);
    renamed.name = "renamed";
    cache.put(renamed);
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_TRUE(cache.holdsAll({4, 5, 6}));
    EXPECT_EQ(cache.get(5).name, "renamed");
    // Putting 7 evicts 4, the oldest entry left.
    cache.put(user(7));
    EXPECT_TRUE(cache.holdsAll({5, 6, 7}));
    EXPECT_FALSE(cache.holdsAll({4}));

    // clear empties every slot, after which only the empty list is fully held.
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_FALSE(cache.holdsAll({7}));
    EXPECT_TRUE(cache.holdsAll({}));
}

TEST_F(ModelLRUCacheTest, HeldRecordsAreReadAgainOnceTheyAre120SecondsOld)
{
    const auto kept = rows.car("Old name");
    const auto deleted = rows.car("Deleted");
    ModelLRUCache<Car> cache(5, clock.reader());
    // The cache is filled from getAllFrom through the fixture's non-logging connection, so that
    // read is not counted.
    for (const Car& car : Car::getAllFrom(connection, {kept.car_id, deleted.car_id})) {
        cache.put(car);
    }
    database.execute("UPDATE `car` SET display_name='New name' WHERE car_id=" + std::to_string(kept.car_id) +
                     "; DELETE FROM `car` WHERE car_id=" + std::to_string(deleted.car_id));
    const auto logging = loggingConnection();
    LogCapture log;

    // 119.999999 s after the fill the records are still fresh, and no statement is sent.
    clock.now += 119'999'999us;
    cache.refreshIfStale(*logging);
    EXPECT_EQ(selects(log), 0u);
    EXPECT_EQ(cache.get(kept.car_id).display_name, "Old name");

    // At exactly 120 s they are stale, and one SELECT refreshes them.
    clock.now += 1us;
    cache.refreshIfStale(*logging);
    EXPECT_EQ(selects(log), 1u) << log.dump();
    EXPECT_EQ(cache.get(kept.car_id).display_name, "New name");
    // A record the database no longer has stays as it was.
    EXPECT_EQ(cache.get(deleted.car_id).display_name, "Deleted");

    // The next period starts at that refresh.
    clock.now += 119s;
    cache.refreshIfStale(*logging);
    EXPECT_EQ(selects(log), 1u);
    clock.now += 1s;
    cache.refreshIfStale(*logging);
    EXPECT_EQ(selects(log), 2u);
}

TEST_F(ModelLRUCacheTest, AFailedRefreshKeepsTheRecordsForAnotherPeriod)
{
    const auto car = rows.car("Kept");
    ModelLRUCache<Car> cache(5, clock.reader());
    cache.put(car);
    // Renaming the table makes the refresh statement fail.
    database.execute("RENAME TABLE `car` TO `car_away`");
    clock.now += 120s;
    // The error comes out of refreshIfStale, and the held record is kept unchanged.
    EXPECT_THROW(cache.refreshIfStale(connection), std::runtime_error);
    EXPECT_EQ(cache.get(car.car_id).display_name, "Kept");
    // Only 60 s later no refresh is due: the failed refresh still started a new 120 s period.
    clock.now += 60s;
    EXPECT_NO_THROW(cache.refreshIfStale(connection));

    database.execute("RENAME TABLE `car_away` TO `car`; UPDATE `car` SET display_name='Read again'");
    // This completes 120 s since the failure, so the refresh runs and reads the new name.
    clock.now += 60s;
    cache.refreshIfStale(connection);
    EXPECT_EQ(cache.get(car.car_id).display_name, "Read again");
}

TEST_F(ModelLRUCacheTest, ClearStartsANewPeriodAndAnEmptyCacheReadsNothing)
{
    ModelLRUCache<Car> cache(2, clock.reader());
    const auto logging = loggingConnection();
    LogCapture log;
    // 200 s pass before clear, so a period counted from construction would already be due. clear
    // restarts it.
    clock.now += 200s;
    cache.clear();
    clock.now += 119s;
    // 119 s after clear, nothing is due yet.
    cache.refreshIfStale(*logging);
    EXPECT_EQ(selects(log), 0u);
    clock.now += 1s;
    cache.refreshIfStale(*logging);
    // The statement is still sent; its empty id list selects nothing.
    EXPECT_EQ(log.countContaining(spdlog::level::debug, "WHERE (0)"), 1u) << log.dump();
}
