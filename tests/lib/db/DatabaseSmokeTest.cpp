/*
 * Checks two things: the SOCI connect string built from a connection config, and a real session
 * opened from the test configuration. The first test covers quoting and which keys appear for
 * given settings. The second loads the test database's TOML through Config, connects with the
 * resulting string, and stores and reads back a row to prove that text and time values pass
 * through unchanged.
 */
#include <gtest/gtest.h>

#include <soci/mysql/soci-mysql.h>
#include <soci/soci.h>

#include "config/Config.hpp"
#include "db/ConnectionConfig.hpp"
#include "support/ConfigFixture.hpp"
#include "support/TestDatabase.hpp"
#include "util/Util.hpp"

using namespace Velmora;

TEST(ConnectionConfigTest, ConnectStringQuotesValues)
{
    DB::ConnectionConfig config;
    config.host = "db.example";
    config.port = 3307;
    config.user = "u";
    config.password = "it's secret";
    config.database = "velmora";
    // Each value sits in single quotes, but the password holds a single quote and so goes in
    // double quotes. The charset utf8mb4 and reconnect='1' are added although the config never set
    // them.
    EXPECT_EQ(DB::sociConnectString(config), "host='db.example' port='3307' user='u' password=\"it's secret\" "
                                             "db='velmora' charset='utf8mb4' reconnect='1'");
    // A zero port drops the port key, and turning autoReconnect off drops reconnect='1'.
    config.port = 0;
    config.autoReconnect = false;
    config.password = "plain";
    EXPECT_EQ(DB::sociConnectString(config),
              "host='db.example' user='u' password='plain' db='velmora' charset='utf8mb4'");

    // Timeouts appear only once set, and they follow the charset in connect, read, write order.
    config.connectTimeoutSeconds = 5;
    config.readTimeoutSeconds = 10;
    config.writeTimeoutSeconds = 12;
    EXPECT_EQ(DB::sociConnectString(config),
              "host='db.example' user='u' password='plain' db='velmora' charset='utf8mb4' connect_timeout='5' "
              "read_timeout='10' write_timeout='12'");

    // A password holding both quote kinds cannot be quoted either way, so building the string must
    // throw.
    config.password = "s3cr3t' and \"";
    try {
        DB::sociConnectString(config);
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        // The message must not carry the password.
        EXPECT_EQ(std::string(e.what()).find("s3cr3t"), std::string::npos);
    }
}

// Proves the chain: config.toml -> getDBConfig -> SOCI -> MariaDB, with 4-byte
// UTF-8 text and microsecond UTC times surviving the round trip.
TEST(DatabaseSmokeTest, RoundTripsUtf8AndMicrosecondTimes)
{
    TestSupport::TestDatabase database(false);
    TestSupport::ScopedConfig config(database.configToml());
    // Reading the settings back through Config proves the scoped TOML reached the config loader.
    const auto settings = Config::getDBConfig();
    ASSERT_EQ(settings->database, database.name());

    soci::session sql(soci::mysql, DB::sociConnectString(*settings));
    sql << "CREATE TABLE `smoke` (id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY, name VARCHAR(50) NOT NULL, "
           "at DATETIME(6) NOT NULL) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";

    // One of these UTF-8 sequences is four bytes long, which the utf8mb4 table and connection must
    // carry intact.
    const std::string name = "Jos\xC3\xA9 \xF0\x9F\x8F\x8E \xE2\x82\xAC";
    const auto at = Util::TimePoint{} + std::chrono::seconds(1700000000) + std::chrono::microseconds(654321);
    const std::string atText = Util::formatSqlTimestamp(at);
    sql << "INSERT INTO `smoke` (name, at) VALUES (:name, :at)", soci::use(name), soci::use(atText);

    std::string readName;
    std::string readAt;
    // DATE_FORMAT with %f gives six fraction digits, so parsing the result back compares
    // microseconds and not just whole seconds.
    sql << "SELECT name, DATE_FORMAT(at, '%Y-%m-%d %H:%i:%s.%f') FROM `smoke`", soci::into(readName), soci::into(readAt);
    EXPECT_EQ(readName, name);
    EXPECT_EQ(Util::parseSqlTimestamp(readAt), at);

    std::string charset;
    // Confirms the session itself talks utf8mb4, and not only the table.
    sql << "SELECT @@character_set_connection", soci::into(charset);
    EXPECT_EQ(charset, "utf8mb4");
}
