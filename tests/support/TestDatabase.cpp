/*
 * Creates and drops throwaway databases on the server named by environment variables, and runs SQL
 * on them through the native client. Each TestDatabase takes a name made from the process id and a
 * counter, creates the database, and with `withSchema` loads the .sql files of data/schema in
 * sorted order. The destructor drops the database. executeOnServer opens a fresh connection for
 * each call, so separate calls share no session state.
 */
#include "support/TestDatabase.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <mysql.h>
#include <unistd.h>

#include "support/ConfigFixture.hpp"
#include "support/TempDir.hpp"

namespace Velmora::TestSupport {

namespace {

std::string requiredEnv(const char* name)
{
    const char* value = std::getenv(name);
    // An empty value is refused like a missing one.
    if (value == nullptr || *value == '\0') {
        throw std::runtime_error(std::string(name) +
                                 " is not set: database tests need the private MariaDB server that "
                                 "scripts/test starts (or run `source <(scripts/db start)` first)");
    }
    return value;
}

} // namespace

DB::ConnectionConfig testServerSettings()
{
    DB::ConnectionConfig settings;
    settings.host = requiredEnv("VELMORA_TEST_DB_HOST");
    // std::stoi throws on text that is not a number.
    settings.port = static_cast<std::uint16_t>(std::stoi(requiredEnv("VELMORA_TEST_DB_PORT")));
    settings.user = requiredEnv("VELMORA_TEST_DB_USER");
    settings.password = requiredEnv("VELMORA_TEST_DB_PASSWORD");
    return settings;
}

void executeOnServer(const DB::ConnectionConfig& settings, const std::string& database, const std::string& sql)
{
    MYSQL* handle = mysql_init(nullptr);
    if (handle == nullptr) {
        throw std::runtime_error("mysql_init failed");
    }
    // The guard closes the handle on every exit, the throws below included.
    std::unique_ptr<MYSQL, decltype(&mysql_close)> guard(handle, &mysql_close);
    mysql_options(handle, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // CLIENT_MULTI_STATEMENTS lets one call carry several statements, as the constructor's DROP;
    // CREATE does; an empty `database` connects with no default schema, which is needed before the
    // database exists.
    if (mysql_real_connect(handle, settings.host.c_str(), settings.user.c_str(), settings.password.c_str(),
                           database.empty() ? nullptr : database.c_str(), settings.port, nullptr,
                           CLIENT_MULTI_STATEMENTS) == nullptr) {
        throw std::runtime_error(std::string("cannot connect to the test database server: ") + mysql_error(handle));
    }
    if (mysql_real_query(handle, sql.data(), sql.size()) != 0) {
        throw std::runtime_error(std::string("test SQL failed: ") + mysql_error(handle));
    }
    // Drain every result so that an error in a later statement is reported.
    while (true) {
        // A statement without a result set has a field count of 0; a null result where columns
        // were expected is an error.
        if (MYSQL_RES* result = mysql_store_result(handle)) {
            mysql_free_result(result);
        } else if (mysql_field_count(handle) != 0) {
            throw std::runtime_error(std::string("test SQL failed: ") + mysql_error(handle));
        }
        // mysql_next_result gives -1 when no results are left, 0 for another result and more than
        // 0 for an error.
        const int next = mysql_next_result(handle);
        if (next == -1) {
            break;
        }
        if (next > 0) {
            throw std::runtime_error(std::string("test SQL failed: ") + mysql_error(handle));
        }
    }
}

TestDatabase::TestDatabase(bool withSchema)
    : TestDatabase(testServerSettings(), withSchema)
{
}

TestDatabase::TestDatabase(DB::ConnectionConfig server, bool withSchema)
    : server_(std::move(server))
{
    // The counter is shared by every TestDatabase in the process: process 4242 gets
    // velmora_test_4242_0, then velmora_test_4242_1.
    static std::atomic<unsigned> counter{0};
    name_ = "velmora_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    // Dropping first keeps a database left by an earlier process with the same id from failing the
    // CREATE.
    executeOnServer(server_, "",
                    "DROP DATABASE IF EXISTS `" + name_ + "`; CREATE DATABASE `" + name_ +
                        "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
    if (!withSchema) {
        return;
    }
    const std::filesystem::path schemaDir = std::filesystem::path(VELMORA_SOURCE_DIR) / "data" / "schema";
    std::vector<std::filesystem::path> files;
    // A missing schema folder leaves the database empty, without an error.
    if (std::filesystem::is_directory(schemaDir)) {
        for (const auto& entry : std::filesystem::directory_iterator(schemaDir)) {
            if (entry.path().extension() == ".sql") {
                files.push_back(entry.path());
            }
        }
    }
    // Files run in sorted path order, not in directory order.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        executeFile(file.string());
    }
}

TestDatabase::~TestDatabase()
{
    try {
        executeOnServer(server_, "", "DROP DATABASE IF EXISTS `" + name_ + "`");
    } catch (...) {
        // Leaving a throwaway database behind on a private server is harmless.
    }
}

std::shared_ptr<DB::ConnectionConfig> TestDatabase::config() const
{
    // Each call returns a new copy of the server settings with this database selected.
    auto config = std::make_shared<DB::ConnectionConfig>(server_);
    config->database = name_;
    return config;
}

std::string TestDatabase::configToml() const
{
    const auto& settings = server_;
    // Strings pass through tomlString; the port is written as a bare number.
    return "[database]\nhost = " + tomlString(settings.host) + "\nport = " + std::to_string(settings.port) +
           "\nuser = " + tomlString(settings.user) + "\npassword = " + tomlString(settings.password) +
           "\nschema = " + tomlString(name_) + "\n";
}

void TestDatabase::execute(const std::string& sql) const
{
    executeOnServer(server_, name_, sql);
}

void TestDatabase::executeFile(const std::string& path) const
{
    const std::string sql = readFile(path);
    // readFile gives an empty string for a missing file, so both an empty and a missing file throw
    // here.
    if (sql.empty()) {
        throw std::runtime_error("empty or missing SQL file: " + path);
    }
    execute(sql);
}

} // namespace Velmora::TestSupport
