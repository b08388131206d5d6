// Writers of a league started together on a database of an older schema.

#include <exception>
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
    EXPECT_EQ(Model::SchemaInfo::get(connection).version, "1.3");
}

} // namespace
