#pragma once

#include <memory>
#include <string>

#include "db/ConnectionConfig.hpp"

namespace Velmora::TestSupport {

// Settings of the private MariaDB server that scripts/test starts, read from
// VELMORA_TEST_DB_HOST, _PORT, _USER and _PASSWORD. Throws with a clear message
// when they are not set, so a database test fails instead of passing silently.
DB::ConnectionConfig testServerSettings();

// A throwaway database on the test server, dropped with the object. With
// `withSchema` it holds the tables of data/schema/.
class TestDatabase {
public:
    explicit TestDatabase(bool withSchema = true);
    // The same on another server than the test server.
    TestDatabase(DB::ConnectionConfig server, bool withSchema);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const std::string& name() const { return name_; }
    // Connection settings for this database.
    std::shared_ptr<DB::ConnectionConfig> config() const;
    // config.toml text with the [database] table that getDBConfig turns into config().
    std::string configToml() const;

    // Runs SQL text (several statements allowed) on this database through the native client.
    void execute(const std::string& sql) const;
    void executeFile(const std::string& path) const;

private:
    DB::ConnectionConfig server_;
    std::string name_;
};

// Runs SQL text on the server, in `database` when not empty, through the native client.
void executeOnServer(const DB::ConnectionConfig& settings, const std::string& database, const std::string& sql);

} // namespace Velmora::TestSupport
