/*
 * Exercises the database migration code against real databases. readMigrationStatements splits a
 * step file into statements, and getMigrationFilePath names each step's file under the working
 * directory. computeMigrationPath lists the versions from the stored one up to the newest, and
 * processMigration runs each step's file in turn and records the version reached. Step files are
 * found relative to the current directory, so each test that runs steps sets it with
 * ScopedCurrentPath, either to the source tree or to a temporary directory holding its own files.
 * Results are checked by comparing information_schema descriptions with a freshly created
 * database, by reading rows back, and by counting log lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "db/Connection.hpp"
#include "db/Statement.hpp"
#include "migration/DBMigration.hpp"
#include "migration/DuplicateRows.hpp"
#include "model/SchemaInfo.hpp"
#include "support/LogCapture.hpp"
#include "support/PositionalReading.hpp"
#include "support/ScopedCurrentPath.hpp"
#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"

using namespace Velmora;
using TestSupport::LogCapture;
using TestSupport::readFile;
using TestSupport::ScopedCurrentPath;
using TestSupport::TempDir;
using TestSupport::TestDatabase;

namespace {

// A database holding the schema 0.1 as the first release created it.
class Schema01Database : public TestDatabase {
public:
    // The database is built with false and then loaded from the 0.1 script, so it holds only what
    // that script creates.
    Schema01Database() : TestDatabase(false)
    {
        executeFile((TestSupport::sourceDir() / "tests/lib/migration/fixtures/velmora-schema-0.1.sql").string());
    }
};

// Runs query with schema bound as its value and renders each row as its columns joined by " | ",
// writing NULL for null fields.
std::vector<std::string> rowsAsText(DB::Connection& connection, const std::string& query, const std::string& schema,
                                    std::size_t columns)
{
    DB::Statement statement(query);
    statement.bind(schema);
    std::vector<std::string> out;
    for (const auto& row : TestSupport::rawRows(statement, connection, columns)) {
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
    // Each list is sorted on its own before the three are joined, so equal schemas compare equal
    // whatever order the server returns rows in. Tables come first, then columns, then indexes.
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

// A database holding the schema 1.2, the last before the natural keys were unique.
class Schema12Database : public TestDatabase {
public:
    // Loaded from the 1.2 script the same way Schema01Database loads 0.1.
    Schema12Database() : TestDatabase(false)
    {
        executeFile((TestSupport::sourceDir() / "tests/lib/migration/fixtures/velmora-schema-1.2.sql").string());
    }
};

// The rows of `query` with their columns joined by "|", in the query's order.
std::vector<std::string> rowsOf(DB::Connection& connection, const std::string& query, std::size_t columns)
{
    std::vector<std::string> out;
    // Unlike rowsAsText, nothing is bound here, so query must be complete SQL.
    for (const auto& row : TestSupport::rawRows(DB::Statement(query), connection, columns)) {
        std::string line;
        for (std::size_t i = 0; i < columns; ++i) {
            line += (i == 0 ? "" : "|") + (row.isNull(i) ? std::string("NULL") : row.text(i, true));
        }
        out.push_back(line);
    }
    return out;
}

std::string storedVersion(const TestDatabase& database)
{
    // Opens a new connection on each call and reads the version through SchemaInfo::get.
    DB::Connection connection(*database.config());
    return Model::SchemaInfo::get(connection).version;
}

void setStoredVersion(const TestDatabase& database, const std::string& version)
{
    // Rewrites the version column in every row of schema_info with the given text.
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
    // Per the cases, the first line is dropped as a header and the lines of a statement are joined
    // with one space. Statements end at each ';', and a last statement without one gets " ;"
    // appended. CRLF endings are handled, and pieces holding only white space are dropped. For
    // example, "CREATE TABLE t (\na INT);" becomes "CREATE TABLE t ( a INT);".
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
    // The path is the current directory followed by /data/migration/velmora-<from>-to-<to>.sql,
    // with each version written as major.minor.
    EXPECT_EQ(DBMigration::getMigrationFilePath(Version(0, 9), Version(0, 10)),
              std::filesystem::current_path().string() + "/data/migration/velmora-0.9-to-0.10.sql");
    EXPECT_EQ(DBMigration::getMigrationFilePath(Version(1, 0), Version(1, 2)),
              std::filesystem::current_path().string() + "/data/migration/velmora-1.0-to-1.2.sql");
}

TEST(MigrationFileTest, EveryStepHasItsFile)
{
    // Fourteen versions give thirteen steps, and each consecutive pair must have its file under
    // the source tree's data/migration.
    ASSERT_EQ(DBMigration::dbVersionsList.size(), 14u);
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
    // 1.4 and 1.4.0 are accepted. A patch level, an older or newer version, and an empty version
    // are not.
    const Case cases[] = {{"1.4", true},  {"1.4.0", true}, {"1.4.1", false}, {"1.3", false},
                          {"0.1", false}, {"1.6", false},  {"", false}};
    DB::Connection connection(*database.config());
    for (const auto& c : cases) {
        setStoredVersion(database, c.stored);
        EXPECT_EQ(DBMigration::isDBCompatible(connection), c.compatible) << c.stored;
    }
    // The list's size and four of its entries must match exactly.
    EXPECT_EQ(DBMigration::dbCompatibilityList.size(), 26u);
    EXPECT_EQ(DBMigration::dbCompatibilityList.at("0.11.1"), std::vector<std::string>{"0.11"});
    EXPECT_EQ(DBMigration::dbCompatibilityList.at("1.4"), std::vector<std::string>{"1.2"});
    EXPECT_EQ(DBMigration::dbCompatibilityList.at("1.5"), std::vector<std::string>{"1.3"});
    EXPECT_EQ(DBMigration::dbCompatibilityList.at("1.6"), std::vector<std::string>{"1.4"});

    // A version with four parts cannot be read and throws std::runtime_error instead of returning
    // false.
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
    // The path starts at the stored version and ends at 1.4, skipping 1.1, which is not in the
    // list. A stored 1.4 gives a path of one version, and an unknown 2.0 gives an empty path and
    // an empty logged list.
    const Case cases[] = {
        {"0.9", {{0, 9}, {0, 10}, {0, 11}, {0, 12}, {1, 0}, {1, 2}, {1, 3}, {1, 4}},
         "v0.9 -> v0.10 -> v0.11 -> v0.12 -> v1.0 -> v1.2 -> v1.3 -> v1.4"},
        {"1.2", {{1, 2}, {1, 3}, {1, 4}}, "v1.2 -> v1.3 -> v1.4"},
        {"1.3", {{1, 3}, {1, 4}}, "v1.3 -> v1.4"},
        {"1.4", {{1, 4}}, "v1.4"},
        {"2.0", {}, ""},
    };
    for (const auto& c : cases) {
        setStoredVersion(database, c.stored);
        LogCapture log;
        EXPECT_EQ(DBMigration::computeMigrationPath(connection), c.path) << c.stored;
        EXPECT_EQ(log.count(spdlog::level::info, "Computing DB migration path"), 1u);
        // The logged path prefixes each version with v and joins the versions with " -> ".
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

    // The real step files are read from the source tree.
    ScopedCurrentPath cwd(TestSupport::sourceDir());
    DB::Connection connection(*old.config());
    LogCapture log;
    ASSERT_FALSE(DBMigration::isDBCompatible(connection));
    const auto path = DBMigration::computeMigrationPath(connection);
    // A 0.1 database needs every step, so the path is dbVersionsList itself, with 0.1 as its first
    // entry.
    ASSERT_EQ(path, DBMigration::dbVersionsList);
    DBMigration::processMigration(connection, path);

    EXPECT_TRUE(DBMigration::isDBCompatible(connection));
    EXPECT_EQ(storedVersion(old), "1.4");
    EXPECT_EQ(log.count(spdlog::level::info, "Migrating DB from v0.1 to v0.4"), 1u);
    EXPECT_EQ(log.count(spdlog::level::info, "Migration from v1.0 to v1.2 completed"), 1u);
    EXPECT_EQ(log.count(spdlog::level::info, "Migration from v1.2 to v1.3 completed"), 1u);
    EXPECT_EQ(log.count(spdlog::level::info, "Migration from v1.3 to v1.4 completed"), 1u);
    // Each of the thirteen steps logs one line starting "Migration from v". The debug count shows
    // that statements are logged with the "Running SQL:" prefix.
    EXPECT_EQ(log.countContaining(spdlog::level::info, "Migration from v"), 13u);
    EXPECT_EQ(log.countContaining(spdlog::level::debug, "Running SQL: ALTER TABLE `stint_lap` ADD COLUMN car_crashes"),
              1u);

    DB::Connection freshConnection(*fresh.config());
    const auto expected = describe(freshConnection, fresh.name());
    EXPECT_GT(expected.size(), 12u + 100u); // twelve tables, their columns and indexes
    // The migrated schema must match a fresh database column for column, including engines,
    // collations, defaults and indexes.
    EXPECT_EQ(describe(connection, old.name()), expected);

    DB::Statement laps("SELECT stint_lap_id, sector_2, sector_3 FROM `stint_lap` ORDER BY stint_lap_id");
    std::vector<std::string> sectors;
    for (const auto& row : TestSupport::rawRows(laps, connection, 3)) {
        sectors.push_back(row.text(0, false) + ":" + row.text(1, true) + ":" + row.text(2, true));
    }
    // The laps show the rule for sectors left at 0. Lap 1 gets sector 3 = 90000 - 30000 - 25000 =
    // 35000. Lap 2 gets sector 2 = 90000 - 30000 = 60000 and keeps sector 3 at 0. A lap of time 0,
    // or one with sector 1 at 0, is left alone.
    EXPECT_EQ(sectors, (std::vector<std::string>{"1:25000:35000", "2:60000:0", "3:0:0", "4:0:0"}));

    DB::Statement cars("SELECT display_name FROM `car`");
    // display_name is filled from the car's name.
    EXPECT_EQ(TestSupport::firstRawRow(cars, connection, 1)->text(0, true), "ks_audi_r8");
}

TEST(DBMigrationTest, PathOfOneVersionRunsNoFile)
{
    TestDatabase database;
    TempDir empty; // no migration files at all
    ScopedCurrentPath cwd(empty.path());
    DB::Connection connection(*database.config());
    LogCapture log;
    // A path of one version has no step to run, so no file is needed and nothing logs "Migrating".
    // processMigration still returns true, and the version reads 1.4.
    EXPECT_TRUE(DBMigration::processMigration(connection, {Version(1, 4)}));
    EXPECT_EQ(storedVersion(database), "1.4");
    EXPECT_EQ(log.countContaining(spdlog::level::info, "Migrating"), 0u);
}

TEST(DBMigrationTest, UnknownStoredVersionLeavesTheDatabaseAlone)
{
    TestDatabase database;
    setStoredVersion(database, "3.0");
    DB::Connection connection(*database.config());
    // For the unknown version 3.0, processMigration throws on the computed path and leaves the
    // stored version unchanged.
    EXPECT_THROW(DBMigration::processMigration(connection, DBMigration::computeMigrationPath(connection)),
                 std::runtime_error);
    EXPECT_EQ(storedVersion(database), "3.0");
}

// A failed migration leaves the last version it reached, so no program waits
// for ever for the empty version to change.
TEST(DBMigrationTest, MissingFileFailsAndLeavesTheVersionItStartedFrom)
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
        // The error names the absent file by the same path getMigrationFilePath builds, and a
        // critical line names the failed step.
        EXPECT_EQ(std::string(e.what()), "Cannot open file: " + DBMigration::getMigrationFilePath({1, 0}, {1, 2}));
    }
    EXPECT_EQ(log.count(spdlog::level::critical, "Migration from v1.0 to v1.2 failed"), 1u) << log.dump();
    EXPECT_EQ(storedVersion(database), "1.0");
}

TEST(DBMigrationTest, RefusedStatementStopsTheStepsAndLeavesTheVersionReached)
{
    const std::string refused = "CREATE TABLE `broken` (a NOSUCHTYPE);\n";
    struct Case {
        const char* name;
        std::string firstStep;
        std::string secondStep;
        const char* failed;
        const char* version;
        std::vector<std::string> tables;
    };
    // Statements before the refused one stay applied, and neither the statements after it nor any
    // later step run. The stored version is the target of the last completed step, or the starting
    // 0.12 if no step completed.
    const Case cases[] = {
        {"first step refused", "CREATE TABLE `first_step` (a INT);\n" + refused + "CREATE TABLE `never` (a INT);\n",
         "CREATE TABLE `second_step` (a INT);\n", "Migration from v0.12 to v1.0 failed", "0.12", {"first_step"}},
        {"second step refused", "CREATE TABLE `first_step` (a INT);\n",
         "CREATE TABLE `second_step` (a INT);\n" + refused + "CREATE TABLE `never` (a INT);\n",
         "Migration from v1.0 to v1.2 failed", "1.0", {"first_step", "second_step"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDatabase database;
        // Each case starts at 0.12 with a two-step path whose files sit in a temporary directory.
        setStoredVersion(database, "0.12");
        TempDir dir;
        // Each file starts with a comment line, which readMigrationStatements drops as the header.
        dir.write("data/migration/velmora-0.12-to-1.0.sql", "-- first step\n" + c.firstStep);
        dir.write("data/migration/velmora-1.0-to-1.2.sql", "-- second step\n" + c.secondStep);
        ScopedCurrentPath cwd(dir.path());
        DB::Connection connection(*database.config());
        LogCapture log;
        EXPECT_THROW(DBMigration::processMigration(connection, {{0, 12}, {1, 0}, {1, 2}}), std::runtime_error);
        EXPECT_EQ(log.count(spdlog::level::critical, c.failed), 1u) << log.dump();
        // Only one step may log a failure, because processMigration stops at the first.
        EXPECT_EQ(log.countContaining(spdlog::level::critical, "failed"), 1u) << log.dump();
        EXPECT_EQ(storedVersion(database), c.version);

        DB::Statement tables("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA=");
        tables.bind(database.name())
            .append(" AND TABLE_NAME IN ('first_step', 'never', 'second_step') ORDER BY TABLE_NAME");
        std::vector<std::string> found;
        for (const auto& row : TestSupport::rawRows(tables, connection, 1)) {
            found.push_back(row.text(0, false));
        }
        // first_step exists in both cases, so statements run before the error are not undone.
        EXPECT_EQ(found, c.tables);
    }
}

// Migration SQL goes to the server as it stands: ":name" inside it is no placeholder.
TEST(DBMigrationTest, StatementsAreSentAsTheyStand)
{
    TestDatabase database;
    setStoredVersion(database, "1.0");
    TempDir dir;
    // The file uses CRLF endings, and its insert holds :name, @x and ?, none of which may be
    // treated as placeholders.
    dir.write("data/migration/velmora-1.0-to-1.2.sql",
              "header\r\nCREATE TABLE `notes` (t VARCHAR(50));\r\nINSERT INTO `notes` VALUES (':name @x ?');\r\n");
    ScopedCurrentPath cwd(dir.path());
    DB::Connection connection(*database.config());
    // The step runs from a temporary directory that holds only this file.
    DBMigration::processMigration(connection, {{1, 0}, {1, 2}});
    EXPECT_EQ(TestSupport::firstRawRow(DB::Statement("SELECT t FROM `notes`"), connection, 1)->text(0, false),
              ":name @x ?");
    EXPECT_EQ(storedVersion(database), "1.2");
}

// Rows that writers of schema 1.2 stored twice are merged into the lowest id
// before the unique keys go in: every reference follows, each merge is logged.
TEST(DBMigrationTest, TheStepTo13MergesRowsStoredTwice)
{
    Schema12Database old;
    old.execute(
        "INSERT INTO `user` (user_id, name, steam64_id, country) VALUES "
        "(1, 'Anna', 100, ''), (2, 'Anna again', 100, ''), (3, 'Boris', 200, ''), (4, 'anna', 100, '');"
        "INSERT INTO `car` (car_id, name, manufacturer, car_class) VALUES "
        "(1, 'gt3', 'V', 'GT3'), (2, 'gt4', 'V', 'GT4'), (3, 'gt3', 'V', 'GT3');"
        "INSERT INTO `track_config` (track_config_id, track_name, config_name) VALUES "
        "(1, 'spa', ''), (2, 'spa', ''), (3, 'spa', 'gp');"
        // Event 2 is event 1's copy only once layout 2 is layout 1.
        "INSERT INTO `event` (event_id, name, track_config_id, team_event) VALUES "
        "(1, 'League', 1, 1), (2, 'League', 2, 1), (3, 'League', 3, 1);"
        "INSERT INTO `session` (session_id, event_id, type, name, weather, last_activity) VALUES "
        "(1, 1, 2, 'Race', 'clear', '2026-01-01'), (2, 2, 2, 'Race', 'clear', '2026-01-01');"
        "INSERT INTO `team` (team_id, event_id, name, car_id, active, created_at) VALUES "
        "(1, 1, 'Red', 3, 0, '2026-01-01'), (2, 2, 'Red', 1, 1, '2026-01-01');"
        "INSERT INTO `team_member` (team_member_id, team_id, user_id, active, created_at) VALUES "
        "(1, 1, 1, 0, '2026-01-01'), (2, 2, 2, 1, '2026-01-01'), (3, 2, 3, 1, '2026-01-01');"
        "INSERT INTO `session_stint` (session_stint_id, user_id, team_member_id, session_id, car_id, game_car_id, "
        "started_at) VALUES (1, 2, 2, 2, 3, 0, '2026-01-01'), (2, 3, 3, 1, 2, 1, '2026-01-01');"
        "INSERT INTO `session_feed` (session_feed_id, session_id, type, detail, time) VALUES "
        "(1, 2, 6, '{\"user_id_1\":2, \"team_id_1\":2,\"user_id_2\":3, \"team_id_2\":2,\"car_id\":3}', "
        "'2026-01-01'), "
        "(2, 1, 7, '{\"user_id\":4,\"msg\":\"\\\\\"user_id\\\\\":4 is me\"}', '2026-01-01'), "
        "(3, 1, 2, '{\"user_id\":3,\"car_id\":2}', '2026-01-01'), (4, 1, 7, NULL, '2026-01-01')");

    ScopedCurrentPath cwd(TestSupport::sourceDir());
    DB::Connection connection(*old.config());
    LogCapture log;
    ASSERT_TRUE(DBMigration::processMigration(connection, DBMigration::computeMigrationPath(connection)));
    EXPECT_EQ(storedVersion(old), "1.4");

    // The merges cascade in table order. Users 2 and 4 share steam64_id 100 with user 1, and car 3
    // and track_config 2 repeat rows 1. Event 2 becomes a copy of event 1 only once its
    // track_config 2 is row 1, and team 2 and team member 2 follow the same way.
    const std::vector<std::string> merged = {
        "Merged duplicate `user` row 2 into row 1",         "Merged duplicate `user` row 4 into row 1",
        "Merged duplicate `car` row 3 into row 1",          "Merged duplicate `track_config` row 2 into row 1",
        "Merged duplicate `event` row 2 into row 1",        "Merged duplicate `team` row 2 into row 1",
        "Merged duplicate `team_member` row 2 into row 1",
    };
    for (const std::string& line : merged) {
        EXPECT_EQ(log.count(spdlog::level::info, line), 1u) << line << "\n" << log.dump();
    }
    EXPECT_EQ(log.countContaining(spdlog::level::info, "Merged duplicate"), merged.size());

    struct Table {
        const char* query;
        std::size_t columns;
        std::vector<std::string> rows;
    };
    // The kept team row takes car 1 in place of car 3 and reads active 1, as does team member 1.
    // Sessions, stints and feed details now point at the kept ids.
    const Table tables[] = {
        {"SELECT user_id, name FROM `user` ORDER BY user_id", 2, {"1|Anna", "3|Boris"}},
        {"SELECT car_id FROM `car` ORDER BY car_id", 1, {"1", "2"}},
        {"SELECT track_config_id FROM `track_config` ORDER BY track_config_id", 1, {"1", "3"}},
        {"SELECT event_id, track_config_id FROM `event` ORDER BY event_id", 2, {"1|1", "3|3"}},
        {"SELECT session_id, event_id FROM `session` ORDER BY session_id", 2, {"1|1", "2|1"}},
        {"SELECT team_id, event_id, car_id, active FROM `team` ORDER BY team_id", 4, {"1|1|1|1"}},
        {"SELECT team_member_id, team_id, user_id, active FROM `team_member` ORDER BY team_member_id", 4,
         {"1|1|1|1", "3|1|3|1"}},
        {"SELECT session_stint_id, user_id, team_member_id, car_id FROM `session_stint` ORDER BY session_stint_id", 4,
         {"1|1|1|1", "2|3|3|2"}},
        {"SELECT detail FROM `session_feed` ORDER BY session_feed_id", 1,
         {"{\"user_id_1\":1, \"team_id_1\":1,\"user_id_2\":3, \"team_id_2\":1,\"car_id\":1}",
          "{\"user_id\":1,\"msg\":\"\\\"user_id\\\":4 is me\"}", "{\"user_id\":3,\"car_id\":2}", "NULL"}},
    };
    // In the feed, numeric id members are rewritten. The user_id text inside the chat message
    // stays 4, and a NULL detail stays NULL.
    for (const Table& table : tables) {
        EXPECT_EQ(rowsOf(connection, table.query, table.columns), table.rows) << table.query;
    }
}

// The step to 1.3 fills the summary of each track's best laps from the laps
// stored so far, by the ranking's rule, after duplicate drivers were merged.
TEST(DBMigrationTest, TheStepTo13FillsTheTracksBestLapsFromTheStoredLaps)
{
    Schema12Database old;
    old.execute(
        "INSERT INTO `user` (user_id, name, steam64_id, country) VALUES "
        "(1, 'Anna', 100, ''), (2, 'Anna again', 100, ''), (3, 'Boris', 200, '');"
        "INSERT INTO `car` (car_id, name, manufacturer, car_class) VALUES (1, 'gt3', 'V', 'GT3'), (2, 'gt4', 'V', 'GT4');"
        "INSERT INTO `track_config` (track_config_id, track_name, config_name) VALUES (1, 'spa', ''), (2, 'monza', '');"
        "INSERT INTO `event` (event_id, name, track_config_id, team_event) VALUES "
        "(1, 'Cup', 1, 0), (2, 'Second cup', 1, 0), (3, 'Elsewhere', 2, 0);"
        "INSERT INTO `session` (session_id, event_id, type, name, weather, last_activity) VALUES "
        "(1, 1, 2, 'Race', 'clear', '2026-01-01'), (2, 2, 2, 'Race', 'clear', '2026-01-01'), "
        "(3, 3, 2, 'Race', 'clear', '2026-01-01');"
        // Stint: driver, car, session, best lap. Lap: stint, time, cuts, crashes, finished.
        "INSERT INTO `session_stint` (session_stint_id, user_id, session_id, car_id, game_car_id, best_lap_id, "
        "started_at) VALUES "
        "(1, 1, 1, 1, 0, 1, '2026-01-01'),"  // Anna's 90.0 s
        "(2, 2, 2, 1, 0, 3, '2026-01-01'),"  // Anna (stored twice) 89.0 s in the other event: the best
        "(3, 1, 2, 1, 0, 4, '2026-01-01'),"  // 88.0 s with a cut: not ranked
        "(4, 3, 1, 1, 0, 5, '2026-01-01'),"  // Boris 91.0 s ...
        "(5, 3, 2, 1, 0, 6, '2026-01-01'),"  // ... and as fast, finished earlier: the one
        "(6, 3, 1, 2, 0, 0, '2026-01-01'),"  // no best lap
        "(7, 1, 3, 1, 0, 8, '2026-01-01'),"  // Anna on the other track
        "(8, 3, 1, NULL, 0, 9, '2026-01-01'),"  // no car
        "(9, 1, 1, 1, 0, 10, '2026-01-01'),"   // a best lap of time 0, as older writers stored some: no time
        "(10, 3, 1, 2, 0, 11, '2026-01-01');"  // and one without a time: Boris has no best lap in car 2
        "INSERT INTO `stint_lap` (stint_lap_id, stint_id, time, cuts, crashes, tyre, sector_1, finished_at) VALUES "
        "(1, 1, 90000, 0, 0, 'M', 30000, '2026-01-01 10:00:00'), (2, 2, 87000, 0, 0, 'M', 29000, '2026-01-01 10:00:01'),"
        "(3, 2, 89000, 0, 0, 'S', 29500, '2026-01-01 10:00:02'), (4, 3, 88000, 1, 0, 'M', 29000, '2026-01-01 10:00:03'),"
        "(5, 4, 91000, 0, 0, 'M', 30500, '2026-01-01 10:00:05'), (6, 5, 91000, 0, 0, 'H', 30400, '2026-01-01 10:00:04'),"
        "(7, 6, 80000, 0, 0, 'M', 26000, '2026-01-01 10:00:06'), (8, 7, 95000, 0, 0, 'M', 31000, '2026-01-01 10:00:07'),"
        "(9, 8, 70000, 0, 0, 'M', 23000, '2026-01-01 10:00:08'), (10, 9, 0, 0, 0, 'M', 0, '2026-01-01 10:00:09'),"
        "(11, 10, NULL, 0, 0, 'M', 0, '2026-01-01 10:00:10')");

    ScopedCurrentPath cwd(TestSupport::sourceDir());
    DB::Connection connection(*old.config());
    // Per the expected rows, the summary has one row per track, car and driver. Each row comes
    // from a stint's best lap only when that lap has a time above 0, no cut and a car, keeping the
    // lowest time and, on a tie, the earlier finished_at. On track 1 in car 1, user 1 (with user 2
    // merged in) has 90000 from stint 1 and 89000 from stint 2, so lap 3 is kept. User 3's two
    // 91000 laps resolve to lap 6, which finished first.
    ASSERT_TRUE(DBMigration::processMigration(connection, DBMigration::computeMigrationPath(connection)));

    // Lap 2 is faster than lap 3 but not its stint's best lap; laps 10 and 11 have no time.
    EXPECT_EQ(rowsOf(connection,
                     "SELECT track_config_id, car_id, user_id, stint_lap_id, time, sector_1, tyre, finished_at "
                     "FROM `track_best_lap` ORDER BY track_config_id, car_id, user_id",
                     8),
              (std::vector<std::string>{"1|1|1|3|89000|29500|S|2026-01-01 10:00:02.000000",
                                        "1|1|3|6|91000|30400|H|2026-01-01 10:00:04.000000",
                                        "2|1|1|8|95000|31000|M|2026-01-01 10:00:07.000000"}));
}

namespace {

// Best laps as writers of schema 1.2 and older kept them: Anna's first stint
// holds a best lap of time 0 beside a timed clean lap (and a faster one with a
// cut), her second a timed best lap; Boris's only lap has time 0 and is his
// best; Cleo's best lap has a time.
void storeBestLapsOfTimeZero(const TestDatabase& database)
{
    database.execute(
        "INSERT INTO `user` (user_id, name, steam64_id, country) VALUES "
        "(1, 'Anna', 100, ''), (2, 'Boris', 200, ''), (3, 'Cleo', 300, '');"
        "INSERT INTO `car` (car_id, name, manufacturer, car_class) VALUES (1, 'gt3', 'V', 'GT3');"
        "INSERT INTO `track_config` (track_config_id, track_name, config_name) VALUES (1, 'spa', '');"
        "INSERT INTO `event` (event_id, name, track_config_id, team_event) VALUES (1, 'Cup', 1, 0);"
        "INSERT INTO `session` (session_id, event_id, type, name, weather, last_activity) VALUES "
        "(1, 1, 0, 'Practice', 'clear', '2026-01-01');"
        "INSERT INTO `session_stint` (session_stint_id, user_id, session_id, car_id, game_car_id, best_lap_id, "
        "started_at) VALUES (1, 1, 1, 1, 0, 1, '2026-01-01'), (2, 1, 1, 1, 0, 4, '2026-01-01'), "
        "(3, 2, 1, 1, 0, 5, '2026-01-01'), (4, 3, 1, 1, 0, 6, '2026-01-01');"
        "INSERT INTO `stint_lap` (stint_lap_id, stint_id, time, cuts, crashes, tyre, sector_1, finished_at) VALUES "
        "(1, 1, 0, 0, 0, 'M', 0, '2026-01-01 10:00:01'),"
        "(2, 1, 91000, 0, 0, 'S', 30000, '2026-01-01 10:00:02'),"
        "(3, 1, 90000, 1, 0, 'M', 29000, '2026-01-01 10:00:03'),"
        "(4, 2, 92000, 0, 0, 'M', 31000, '2026-01-01 10:00:04'),"
        "(5, 3, 0, 0, 0, 'M', 0, '2026-01-01 10:00:05'),"
        "(6, 4, 89000, 0, 0, 'H', 28000, '2026-01-01 10:00:06')");
}

std::vector<std::string> trackBestLaps(DB::Connection& connection)
{
    // One summary row per user, as user id, lap id, time, sector 1 and tyre.
    return rowsOf(connection,
                  "SELECT user_id, stint_lap_id, time, sector_1, tyre FROM `track_best_lap` ORDER BY user_id", 5);
}

} // namespace

// The step to 1.3 as first shipped filled the summary from best laps of time
// 0 too (Anna's and Boris's), and a database that ran it kept those rows; the
// step as it is now left them out, and Anna's timed lap of that stint with
// them. The step to 1.4 builds the summary anew from each stint's best lap as
// the results take it: both databases end alike, with Anna's 91.0 s.
TEST(DBMigrationTest, TheStepTo14RebuildsTheTracksBestLapsWhicheverStepTo13TheDatabaseRan)
{
    Schema12Database asShipped;
    Schema12Database asNow;
    struct Database {
        const char* name;
        Schema12Database& database;
        std::string stepTo13; // the file of the step to 1.3 it ran
        std::vector<std::string> at13;
        const char* rebuilt; // logged by the step to 1.4
    };
    const auto sourceDir = TestSupport::sourceDir();
    // at13 is the summary each step file leaves behind. The test's own step file keeps rows for
    // the time-0 best laps of users 1 and 2. The file under data/migration has no row for user 2
    // and keeps lap 4 for user 1.
    const Database databases[] = {
        {"as first shipped", asShipped,
         readFile(sourceDir / "tests/lib/migration/fixtures/velmora-1.2-to-1.3-as-first-shipped.sql"),
         {"1|1|0|0|M", "2|5|0|0|M", "3|6|89000|28000|H"},
         "Rebuilt the best laps of the tracks from the stints' best laps: 2 rows in place of 3, 2 of which had no "
         "time"},
        {"as now", asNow, readFile(sourceDir / "data/migration/velmora-1.2-to-1.3.sql"),
         {"1|4|92000|31000|M", "3|6|89000|28000|H"},
         "Rebuilt the best laps of the tracks from the stints' best laps: 2 rows in place of 2, 0 of which had no "
         "time"},
    };
    for (const Database& d : databases) {
        SCOPED_TRACE(d.name);
        storeBestLapsOfTimeZero(d.database);
        DB::Connection connection(*d.database.config());
        {
            // The inner scope removes the temporary directory and restores the working directory
            // before the source tree is set for the remaining steps.
            TempDir dir;
            dir.write("data/migration/velmora-1.2-to-1.3.sql", d.stepTo13);
            ScopedCurrentPath cwd(dir.path());
            ASSERT_TRUE(DBMigration::processMigration(connection, {{1, 2}, {1, 3}}));
        }
        EXPECT_EQ(trackBestLaps(connection), d.at13);

        ScopedCurrentPath cwd(sourceDir);
        LogCapture log;
        // From 1.3 the computed path runs only the step to 1.4, which rebuilds the summary.
        ASSERT_TRUE(DBMigration::processMigration(connection, DBMigration::computeMigrationPath(connection)));
        EXPECT_EQ(storedVersion(d.database), "1.4");
        // User 1 gets lap 2 at 91000, ahead of lap 4 at 92000; lap 3 at 90000 is left out for its
        // cut. User 2, whose only lap has time 0, gets no row.
        EXPECT_EQ(trackBestLaps(connection), (std::vector<std::string>{"1|2|91000|30000|S", "3|6|89000|28000|H"}));
        // The log line gives the row counts after and before the rebuild, and how many of the old
        // rows had time 0.
        EXPECT_EQ(log.count(spdlog::level::info, d.rebuilt), 1u) << log.dump();
    }
}

TEST(ReferencedIdsTest, OnlyTheIdMembersOfADetailChange)
{
    DBMigration::IdReplacements replacements;
    // Each map sends a merged id to the id it was merged into; for users, 4 goes to 1 and 12 goes
    // to 3.
    replacements.users = {{4, 1}, {12, 3}};
    replacements.teams = {{2, 1}};
    replacements.cars = {{9, 5}};
    struct Case {
        const char* name;
        std::string detail;
        std::string replaced;
    };
    // Per the cases, only numeric values of members named user_id, team_id or car_id, alone or
    // followed by _ and a number, are looked up. Ids absent from the maps, quoted values, longer
    // or prefixed names, and text inside a string stay as they are. Input that is cut short is
    // rewritten up to where it stops.
    const Case cases[] = {
        {"driver, team and car", R"({"user_id":4, "team_id":2,"car_id":9,"lap_time":4})",
         R"({"user_id":1, "team_id":1,"car_id":5,"lap_time":4})"},
        {"numbered members", R"({"user_id_1":12, "team_id_1":2,"user_id_2":4,"car_id_1":9,"car_id_2":1})",
         R"({"user_id_1":3, "team_id_1":1,"user_id_2":1,"car_id_1":5,"car_id_2":1})"},
        {"ids not merged", R"({"user_id":41,"car_id":90})", R"({"user_id":41,"car_id":90})"},
        {"other members with such names", R"({"user_idx":4,"my_car_id":9,"user_id_":4,"user_id_a":4})",
         R"({"user_idx":4,"my_car_id":9,"user_id_":4,"user_id_a":4})"},
        {"text of a chat message", R"({"user_id":4,"msg":""user_id":4 and \"car_id":9"})",
         R"({"user_id":1,"msg":""user_id":4 and \"car_id":9"})"},
        {"a string value", R"({"user_id":"4"})", R"({"user_id":"4"})"},
        {"empty", "", ""},
        {"cut short", R"({"user_id":4, "car_id)", R"({"user_id":1, "car_id)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DBMigration::replaceReferencedIds(c.detail, replacements), c.replaced) << c.name;
    }
}

// Galera (and servers hardened the same way) refuse tables without one.
TEST(DBMigrationTest, EveryTableOfTheSchemaHasAPrimaryKey)
{
    TestDatabase database;
    DB::Connection connection(*database.config());
    DB::Statement withoutKey("SELECT t.TABLE_NAME FROM information_schema.TABLES t WHERE t.TABLE_SCHEMA=");
    withoutKey.bind(database.name())
        .append(" AND NOT EXISTS (SELECT 1 FROM information_schema.TABLE_CONSTRAINTS c WHERE c.TABLE_SCHEMA = "
                "t.TABLE_SCHEMA AND c.TABLE_NAME = t.TABLE_NAME AND c.CONSTRAINT_TYPE = 'PRIMARY KEY')");
    EXPECT_EQ(TestSupport::rawRows(withoutKey, connection, 1).size(), 0u);
    // The count of thirteen pins how many tables the check above covered.
    EXPECT_EQ(rowsOf(connection, "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA='" +
                                     database.name() + "'",
                     1),
              std::vector<std::string>{"13"});
}

// The down scripts, one after the other, return a 1.4 database to the tables
// of 1.2, for a program of 1.4 or older; the first alone leaves the tables of
// 1.3 (which are those of 1.4) at version 1.3, for a program of 1.5.
TEST(DBMigrationTest, TheDownScriptsReturnA14DatabaseTo13ThenTo12)
{
    TestDatabase current;
    current.execute("INSERT INTO `session` (event_id, type, name, weather, last_activity, race_server) VALUES "
                    "(1, 2, 'Race', 'clear', '2026-01-01', 'host/127.0.0.1:11000')");
    TestDatabase fresh;
    DB::Connection connection(*current.config());
    DB::Connection freshConnection(*fresh.config());

    // The down scripts run as plain SQL files, not through processMigration, and each one sets the
    // stored version itself.
    current.executeFile((TestSupport::sourceDir() / "data/migration/down/velmora-1.4-to-1.3.sql").string());
    EXPECT_EQ(storedVersion(current), "1.3");
    EXPECT_EQ(describe(connection, current.name()), describe(freshConnection, fresh.name()));

    current.executeFile((TestSupport::sourceDir() / "data/migration/down/velmora-1.3-to-1.2.sql").string());
    Schema12Database reference;
    DB::Connection referenceConnection(*reference.config());
    // The second script must land on exactly the tables of the 1.2 script, compared the same way.
    EXPECT_EQ(describe(connection, current.name()), describe(referenceConnection, reference.name()));
    EXPECT_EQ(storedVersion(current), "1.2");
    // The session row stored at 1.4 survives both scripts with its name intact.
    EXPECT_EQ(rowsOf(connection, "SELECT name FROM `session`", 1), std::vector<std::string>{"Race"});
}
