#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "db/Connection.hpp"
#include "db/Statement.hpp"
#include "migration/DBMigration.hpp"
#include "model/SchemaInfo.hpp"
#include "support/LogCapture.hpp"
#include "support/ScopedCurrentPath.hpp"
#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"

using namespace Velmora;
using TestSupport::LogCapture;
using TestSupport::ScopedCurrentPath;
using TestSupport::TempDir;
using TestSupport::TestDatabase;

namespace {

// A database holding the schema 0.1 as the first release created it.
class Schema01Database : public TestDatabase {
public:
    Schema01Database() : TestDatabase(false)
    {
        executeFile((TestSupport::sourceDir() / "tests/lib/migration/fixtures/velmora-schema-0.1.sql").string());
    }
};

std::vector<std::string> rowsAsText(DB::Connection& connection, const std::string& query, const std::string& schema,
                                    std::size_t columns)
{
    DB::Statement statement(query);
    statement.bind(schema);
    std::vector<std::string> out;
    for (const auto& row : statement.fetchAll(connection, columns)) {
        std::string line;
        for (std::size_t i = 0; i < columns; ++i) {
            line += (i == 0 ? "" : " | ") + (row.isNull(i) ? std::string("NULL") : row.text(i, true));
        }
        out.push_back(line);
    }
    return out;
}

// Tables, columns and indexes of `schema` as information_schema describes them.
std::vector<std::string> describe(DB::Connection& connection, const std::string& schema)
{
    auto tables = rowsAsText(connection,
                             "SELECT TABLE_NAME, ENGINE, TABLE_COLLATION FROM information_schema.TABLES "
                             "WHERE TABLE_SCHEMA=",
                             schema, 3);
    std::sort(tables.begin(), tables.end());
    auto columns = rowsAsText(connection,
                              "SELECT TABLE_NAME, ORDINAL_POSITION, COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, "
                              "COLUMN_DEFAULT, CHARACTER_SET_NAME, COLLATION_NAME, EXTRA, COLUMN_KEY "
                              "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA=",
                              schema, 10);
    std::sort(columns.begin(), columns.end());
    auto indexes = rowsAsText(connection,
                              "SELECT TABLE_NAME, INDEX_NAME, SEQ_IN_INDEX, COLUMN_NAME, NON_UNIQUE "
                              "FROM information_schema.STATISTICS WHERE TABLE_SCHEMA=",
                              schema, 5);
    std::sort(indexes.begin(), indexes.end());
    tables.insert(tables.end(), columns.begin(), columns.end());
    tables.insert(tables.end(), indexes.begin(), indexes.end());
    return tables;
}

std::string storedVersion(const TestDatabase& database)
{
    DB::Connection connection(*database.config());
    return Model::SchemaInfo::get(connection).version;
}

void setStoredVersion(const TestDatabase& database, const std::string& version)
{
    database.execute("UPDATE `schema_info` SET version='" + version + "'");
}

} // namespace

TEST(MigrationFileTest, SplitsStatementsAsTheFileFormatSays)
{
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> statements;
    };
    const Case cases[] = {
        {"first line skipped, lines joined with a space", "CREATE TABLE skipped (x INT);\nCREATE TABLE t (\na INT);\n",
         {"CREATE TABLE t ( a INT);"}},
        {"blank lines produce nothing", "header\n\n\nDROP TABLE a;\n\nDROP TABLE b;\n\n", {"DROP TABLE a;", "DROP TABLE b;"}},
        {"last statement without ';'", "header\nDROP TABLE a;\nDROP TABLE b", {"DROP TABLE a;", "DROP TABLE b ;"}},
        {"two statements on one line", "header\nDROP TABLE a;DROP TABLE b;\n", {"DROP TABLE a;", "DROP TABLE b;"}},
        {"CRLF file", "header\r\nCREATE TABLE t (\r\na INT);\r\n\r\nDROP TABLE b;\r\n",
         {"CREATE TABLE t ( a INT);", "DROP TABLE b;"}},
        {"pieces of white space alone are not sent", "header\nDROP TABLE a; \n   \n\r\n", {"DROP TABLE a;"}},
        {"only a header", "DROP TABLE never;\n", {}},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.file);
        EXPECT_EQ(DBMigration::readMigrationStatements(in), c.statements) << c.name;
    }
}

TEST(MigrationFileTest, PathIsBelowTheWorkingDirectory)
{
    TempDir dir;
    ScopedCurrentPath cwd(dir.path());
    EXPECT_EQ(DBMigration::getMigrationFilePath(Version(0, 9), Version(0, 10)),
              std::filesystem::current_path().string() + "/data/migration/velmora-0.9-to-0.10.sql");
    EXPECT_EQ(DBMigration::getMigrationFilePath(Version(1, 0), Version(1, 2)),
              std::filesystem::current_path().string() + "/data/migration/velmora-1.0-to-1.2.sql");
}

TEST(MigrationFileTest, EveryStepHasItsFile)
{
    ASSERT_EQ(DBMigration::dbVersionsList.size(), 12u);
    ScopedCurrentPath cwd(TestSupport::sourceDir());
    for (std::size_t i = 1; i < DBMigration::dbVersionsList.size(); ++i) {
        const auto path =
            DBMigration::getMigrationFilePath(DBMigration::dbVersionsList[i - 1], DBMigration::dbVersionsList[i]);
        EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
    }
}

TEST(DBMigrationTest, CompatibilityFollowsTheProgramVersion)
{
    TestDatabase database;
    struct Case {
        const char* stored;
        bool compatible;
    };
    const Case cases[] = {{"1.2", true}, {"1.2.0", true}, {"1.2.1", false}, {"1.0", false},
                          {"0.1", false}, {"1.4", false}, {"", false}};
    DB::Connection connection(*database.config());
    for (const auto& c : cases) {
        setStoredVersion(database, c.stored);
        EXPECT_EQ(DBMigration::isDBCompatible(connection), c.compatible) << c.stored;
    }
    EXPECT_EQ(DBMigration::dbCompatibilityList.size(), 24u);
    EXPECT_EQ(DBMigration::dbCompatibilityList.at("0.11.1"), std::vector<std::string>{"0.11"});

    setStoredVersion(database, "1.2.3.4");
    EXPECT_THROW(DBMigration::isDBCompatible(connection), std::runtime_error);
}

TEST(DBMigrationTest, PathRunsFromTheStoredVersionToTheNewest)
{
    TestDatabase database;
    DB::Connection connection(*database.config());
    struct Case {
        const char* stored;
        std::vector<Version> path;
        const char* logged;
    };
    const Case cases[] = {
        {"0.9", {{0, 9}, {0, 10}, {0, 11}, {0, 12}, {1, 0}, {1, 2}}, "v0.9 -> v0.10 -> v0.11 -> v0.12 -> v1.0 -> v1.2"},
        {"1.2", {{1, 2}}, "v1.2"},
        {"2.0", {}, ""},
    };
    for (const auto& c : cases) {
        setStoredVersion(database, c.stored);
        LogCapture log;
        EXPECT_EQ(DBMigration::computeMigrationPath(connection), c.path) << c.stored;
        EXPECT_EQ(log.count(spdlog::level::info, "Computing DB migration path"), 1u);
        EXPECT_EQ(log.count(spdlog::level::info, std::string("Migration Path: ") + c.logged), 1u) << log.dump();
    }
}

TEST(DBMigrationTest, MigratesSchema01ToTheTablesOfTheSchemaFiles)
{
    Schema01Database old;
    // Laps of the first release: sector 2 and 3 were often left at 0.
    old.execute("INSERT INTO `stint_lap` (stint_lap_id, stint_id, time, sector_1, sector_2, sector_3, tyre) VALUES "
                "(1, 1, 90000, 30000, 25000, 0, 'M'), (2, 1, 90000, 30000, 0, 0, 'M'), "
                "(3, 1, 0, 30000, 0, 0, 'M'), (4, 1, 90000, 0, 0, 0, 'M');"
                "INSERT INTO `car` (name, manufacturer, car_class) VALUES ('ks_audi_r8', 'Audi', 'GT3')");
    TestDatabase fresh;

    ScopedCurrentPath cwd(TestSupport::sourceDir());
    DB::Connection connection(*old.config());
    LogCapture log;
    ASSERT_FALSE(DBMigration::isDBCompatible(connection));
    const auto path = DBMigration::computeMigrationPath(connection);
    ASSERT_EQ(path, DBMigration::dbVersionsList);
    DBMigration::processMigration(connection, path);

    EXPECT_TRUE(DBMigration::isDBCompatible(connection));
    EXPECT_EQ(storedVersion(old), "1.2");
    EXPECT_EQ(log.count(spdlog::level::info, "Migrating DB from v0.1 to v0.4"), 1u);
    EXPECT_EQ(log.count(spdlog::level::info, "Migration from v1.0 to v1.2 completed"), 1u);
    EXPECT_EQ(log.countContaining(spdlog::level::info, "Migration from v"), 11u);
    EXPECT_EQ(log.countContaining(spdlog::level::debug, "Running SQL: ALTER TABLE `stint_lap` ADD COLUMN car_crashes"),
              1u);

    DB::Connection freshConnection(*fresh.config());
    const auto expected = describe(freshConnection, fresh.name());
    EXPECT_GT(expected.size(), 12u + 100u); // twelve tables, their columns and indexes
    EXPECT_EQ(describe(connection, old.name()), expected);

    DB::Statement laps("SELECT stint_lap_id, sector_2, sector_3 FROM `stint_lap` ORDER BY stint_lap_id");
    std::vector<std::string> sectors;
    for (const auto& row : laps.fetchAll(connection, 3)) {
        sectors.push_back(row.text(0, false) + ":" + row.text(1, true) + ":" + row.text(2, true));
    }
    EXPECT_EQ(sectors, (std::vector<std::string>{"1:25000:35000", "2:60000:0", "3:0:0", "4:0:0"}));

    DB::Statement cars("SELECT display_name FROM `car`");
    EXPECT_EQ(cars.fetchFirst(connection, 1)->text(0, true), "ks_audi_r8");
}

TEST(DBMigrationTest, PathOfOneVersionRunsNoFile)
{
    TestDatabase database;
    TempDir empty; // no migration files at all
    ScopedCurrentPath cwd(empty.path());
    DB::Connection connection(*database.config());
    LogCapture log;
    DBMigration::processMigration(connection, {Version(1, 2)});
    EXPECT_EQ(storedVersion(database), "1.2");
    EXPECT_EQ(log.countContaining(spdlog::level::info, "Migrating"), 0u);
}

TEST(DBMigrationTest, UnknownStoredVersionLeavesTheDatabaseAlone)
{
    TestDatabase database;
    setStoredVersion(database, "3.0");
    DB::Connection connection(*database.config());
    EXPECT_THROW(DBMigration::processMigration(connection, DBMigration::computeMigrationPath(connection)),
                 std::runtime_error);
    EXPECT_EQ(storedVersion(database), "3.0");
}

TEST(DBMigrationTest, MissingFileFailsAndLeavesTheVersionEmpty)
{
    TestDatabase database;
    setStoredVersion(database, "1.0");
    TempDir empty;
    ScopedCurrentPath cwd(empty.path());
    DB::Connection connection(*database.config());
    LogCapture log;
    try {
        DBMigration::processMigration(connection, {Version(1, 0), Version(1, 2)});
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file: " + DBMigration::getMigrationFilePath({1, 0}, {1, 2}));
    }
    EXPECT_EQ(log.count(spdlog::level::critical, "Migration from v1.0 to v1.2 failed"), 1u) << log.dump();
    EXPECT_EQ(storedVersion(database), "");
}

TEST(DBMigrationTest, RefusedStatementStopsTheStepsAndLeavesTheVersionEmpty)
{
    TestDatabase database;
    setStoredVersion(database, "0.12");
    TempDir dir;
    dir.write("data/migration/velmora-0.12-to-1.0.sql",
              "-- first step\nCREATE TABLE `first_step` (a INT);\nCREATE TABLE `broken` (a NOSUCHTYPE);\n"
              "CREATE TABLE `never` (a INT);\n");
    dir.write("data/migration/velmora-1.0-to-1.2.sql", "-- second step\nCREATE TABLE `second_step` (a INT);\n");
    ScopedCurrentPath cwd(dir.path());
    DB::Connection connection(*database.config());
    LogCapture log;
    EXPECT_THROW(DBMigration::processMigration(connection, {{0, 12}, {1, 0}, {1, 2}}), std::runtime_error);
    EXPECT_EQ(log.count(spdlog::level::critical, "Migration from v0.12 to v1.0 failed"), 1u) << log.dump();
    EXPECT_EQ(log.countContaining(spdlog::level::info, "Migrating DB from v1.0"), 0u);
    EXPECT_EQ(storedVersion(database), "");

    DB::Statement tables("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA=");
    tables.bind(database.name()).append(" AND TABLE_NAME IN ('first_step', 'never', 'second_step')");
    const auto found = tables.fetchAll(connection, 1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].text(0, false), "first_step");
}

// Migration SQL goes to the server as it stands: ":name" inside it is no placeholder.
TEST(DBMigrationTest, StatementsAreSentAsTheyStand)
{
    TestDatabase database;
    setStoredVersion(database, "1.0");
    TempDir dir;
    dir.write("data/migration/velmora-1.0-to-1.2.sql",
              "header\r\nCREATE TABLE `notes` (t VARCHAR(50));\r\nINSERT INTO `notes` VALUES (':name @x ?');\r\n");
    ScopedCurrentPath cwd(dir.path());
    DB::Connection connection(*database.config());
    DBMigration::processMigration(connection, {{1, 0}, {1, 2}});
    EXPECT_EQ(DB::Statement("SELECT t FROM `notes`").fetchFirst(connection, 1)->text(0, false), ":name @x ?");
    EXPECT_EQ(storedVersion(database), "1.2");
}
