// Writers of a league started together on a database of an older schema.

#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "VelmoraWriter.hpp"
#include "db/Connection.hpp"
#include "model/SchemaInfo.hpp"
#include "support/LogCapture.hpp"
#include "support/ScopedCurrentPath.hpp"
#include "support/TableLock.hpp"
#include "support/TestDatabase.hpp"

namespace {

using Velmora::AC::VelmoraWriter;
using namespace Velmora;

TEST(MigrationRaceTest, OfTwoWritersStartedTogetherOneMigratesAndBothGoOn)
{
    TestSupport::TestDatabase database(false);
    database.executeFile(
        (TestSupport::sourceDir() / "tests/lib/migration/fixtures/velmora-schema-1.2.sql").string());
    const TestSupport::ScopedCurrentPath cwd(TestSupport::sourceDir());
    TestSupport::LogCapture log;

    // Both read the version before either changes it, as writers started at one instant do.
    TestSupport::TableLock lock(*database.config(), "schema_info");
    std::exception_ptr failures[2];
    std::thread writers[2];
    for (int i = 0; i < 2; ++i) {
        writers[i] = std::thread([&, i] {
            try {
                DB::Connection connection(*database.config());
                VelmoraWriter::waitForSchemaAndMigrate(connection);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        });
    }
    DB::Connection connection(*database.config());
    const bool bothWaiting = TestSupport::lockWaitsReach(connection, database.name(), 2);
    lock.release();
    for (std::thread& writer : writers) {
        writer.join();
    }
    ASSERT_TRUE(bothWaiting) << log.dump();
    for (const std::exception_ptr& failure : failures) {
        EXPECT_FALSE(failure) << log.dump();
    }
    EXPECT_EQ(log.count(spdlog::level::info, "Migrating DB from v1.2 to v1.3"), 1u) << log.dump();
    EXPECT_EQ(log.count(spdlog::level::info, "All DB migration path completed"), 1u);
    // The other waited for it, then found the schema it accepts.
    EXPECT_EQ(log.count(spdlog::level::info, "Another program is migrating the database"), 1u);
    EXPECT_EQ(log.count(spdlog::level::info, "DB migration not required"), 1u);
    EXPECT_EQ(Model::SchemaInfo::get(connection).version, "1.4");
}

// Another writer changes the stored version at some step after this one has
// read it. Whatever that step, this writer never takes the other's work for
// its database's schema: it finds the other migrating and waits, then finds
// the version the other left, and never ends on it.
TEST(MigrationRaceTest, AVersionChangedAfterItWasReadIsLookedAtAgain)
{
    struct Case {
        const char* label;
        const char* step; // the line this writer logs when the other acts
        const char* version; // what the other stores then
    };
    const Case cases[] = {
        {"another began migrating before the path", "DB migration is required for this version", ""},
        {"another began migrating during the path", "Computing DB migration path", ""},
        {"another began migrating before this one could", "Verifying DB migration files", ""},
        {"another has migrated meanwhile", "DB migration is required for this version", "1.4"},
    };
    const TestSupport::ScopedCurrentPath cwd(TestSupport::sourceDir());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TestSupport::TestDatabase database(false);
        database.executeFile(
            (TestSupport::sourceDir() / "tests/lib/migration/fixtures/velmora-schema-1.2.sql").string());
        const auto storeVersion = [&database](const std::string& version) {
            database.execute("UPDATE `schema_info` SET version = '" + version + "'");
        };
        TestSupport::LogCapture log;
        log.onLine(c.step, [&] { storeVersion(c.version); });
        // The other's migration ends while this one waits for it.
        log.onLine("Waiting for migration to finish...", [&] { storeVersion("1.4"); });

        DB::Connection connection(*database.config());
        EXPECT_NO_THROW(VelmoraWriter::waitForSchemaAndMigrate(connection, std::chrono::milliseconds(10)))
            << log.dump();
        EXPECT_EQ(log.countContaining(spdlog::level::info, "Migrating DB from"), 0u) << log.dump();
        EXPECT_EQ(log.count(spdlog::level::info, "All DB migration path completed"), 0u);
        EXPECT_EQ(log.count(spdlog::level::info, "DB migration not required"), 1u);
        EXPECT_EQ(Model::SchemaInfo::get(connection).version, "1.4");
    }
}

} // namespace
