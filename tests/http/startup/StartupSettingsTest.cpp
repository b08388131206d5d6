/*
 * Drives Startup's and DatabaseSettings' configuration readers through tables of cases, checking
 * the values they return, the lines they log and the runtime_error they throw for out-of-range
 * input. threadCount takes the configured value and the hardware concurrency as arguments. The
 * listen, database and TLS readers take no arguments and read whatever configuration the current
 * ScopedConfig holds. Each case therefore builds its ScopedConfig before calling the reader.
 */
#include "Startup.hpp"

#include "DatabaseSettings.hpp"
#include "config/Config.hpp"
#include "db/ConnectionConfig.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ConfigFixture.hpp"
#include "support/LogCapture.hpp"

namespace {

using Velmora::HTTP::DatabaseSettings;
using Velmora::HTTP::Startup;
using Velmora::TestSupport::LogCapture;
using Velmora::TestSupport::ScopedConfig;

TEST(StartupSettingsTest, ThreadCountComesFromTheKeyOrTheHardware)
{
    // One row per call: configured is the key's value, or nullopt when unset, and hardware is the
    // reported concurrency; announced and invalidHardware say whether the info line and the
    // warning must each appear once.
    struct Case {
        std::optional<long> configured;
        unsigned hardware;
        std::uint16_t threads;
        bool announced;
        bool invalidHardware;
    };
    // A positive configured value is used as is and logs nothing. Nullopt or 0 falls back to
    // hardware and announces it, so {0, 6} gives 6 threads. Hardware 0 gives 4 with a warning, and
    // 100000 is clamped to 65535, the largest uint16_t.
    const std::vector<Case> cases = {
        {8, 16, 8, false, false},
        {1, 0, 1, false, false},
        {std::nullopt, 6, 6, true, false},
        {0, 6, 6, true, false},
        {std::nullopt, 0, 4, true, true},
        {0, 0, 4, true, true},
        {std::nullopt, 100000, 65535, true, false},
    };
    for (const Case& c : cases) {
        // A fresh capture per case keeps the log counts from adding up across rows.
        LogCapture log;
        EXPECT_EQ(Startup::threadCount(c.configured, c.hardware), c.threads);
        EXPECT_EQ(log.count(spdlog::level::info, "Using " + std::to_string(c.threads) + " threads"),
                  c.announced ? 1u : 0u);
        EXPECT_EQ(log.count(spdlog::level::warn, "Got invalid hardware concurrency"), c.invalidHardware ? 1u : 0u);
    }
}

TEST(StartupSettingsTest, ListenSettingsTakeDefaultsAndRefuseOutOfRangeValues)
{
    struct Case {
        std::string toml;
        std::string address;
        std::uint16_t port;
    };
    // Values of the wrong TOML type fall back to defaults: the string "8080" leaves port 10100 and
    // host = 7 leaves 0.0.0.0. The float 8080.9 is read as 8080, and port 0 is accepted.
    const std::vector<Case> cases = {
        {"", "0.0.0.0", 10100},
        {"app.server.port = \"8080\"", "0.0.0.0", 10100},
        {"app.server.port = 8080.9", "0.0.0.0", 8080},
        {"app.server.port = 0\napp.server.host = \"::1\"", "::1", 0},
        {"app.server.port = 65535\napp.server.host = 7", "0.0.0.0", 65535},
    };
    for (const Case& c : cases) {
        // threads = 3 is appended to every case, so the thread key is checked to be read alongside
        // host and port.
        ScopedConfig config(c.toml + "\napp.server.threads = 3");
        const Startup::Settings settings = Startup::readListenSettings();
        EXPECT_EQ(settings.address, c.address) << c.toml;
        EXPECT_EQ(settings.port, c.port) << c.toml;
        EXPECT_EQ(settings.threads, 3) << c.toml;
    }
    // Each rejected value must throw a message starting with the quoted key: for app.server.port =
    // 65536 that is "app.server.port" must be a. The key is the text before the first space, and
    // rfind at position 0 tests for that prefix.
    for (const std::string toml :
         {"app.server.port = 65536", "app.server.port = -1", "app.server.threads = -1", "app.server.threads = 70000"}) {
        ScopedConfig config(toml);
        try {
            Startup::readListenSettings();
            ADD_FAILURE() << toml << " was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("\"" + toml.substr(0, toml.find(' ')) + "\" must be a", 0), 0u)
                << e.what();
        }
    }
}

TEST(StartupSettingsTest, DatabaseSettingsTakeDefaultsAndRefuseOutOfRangeValues)
{
    struct Case {
        std::string toml;
        DatabaseSettings expected;
    };
    // Expected values are threads, then connect, read and write timeouts, with defaults 0, 5, 10,
    // 10. Timeouts of 0 and 3600 are accepted, and a string read timeout is ignored.
    const std::vector<Case> cases = {
        {"", {0, 5, 10, 10}},
        {"app.server.db.threads = 6\napp.server.db.read.timeout.s = 30", {6, 5, 30, 10}},
        {"app.server.db.connect.timeout.s = 0\napp.server.db.write.timeout.s = 3600", {0, 0, 10, 3600}},
        {"app.server.db.read.timeout.s = \"60\"", {0, 5, 10, 10}},
    };
    for (const Case& c : cases) {
        // The password is added so the connection config built below can be checked to carry it
        // from the database section.
        ScopedConfig config(c.toml + "\ndatabase.password = \"pw\"");
        const DatabaseSettings settings = DatabaseSettings::fromConfig();
        EXPECT_EQ(settings.threads, c.expected.threads) << c.toml;
        EXPECT_EQ(settings.connectTimeoutSeconds, c.expected.connectTimeoutSeconds) << c.toml;
        EXPECT_EQ(settings.readTimeoutSeconds, c.expected.readTimeoutSeconds) << c.toml;
        EXPECT_EQ(settings.writeTimeoutSeconds, c.expected.writeTimeoutSeconds) << c.toml;
        // Every connection of the web server is opened with them.
        const auto connection = settings.connectionConfig(*Velmora::Config::getDBConfig());
        EXPECT_EQ(connection->readTimeoutSeconds, c.expected.readTimeoutSeconds) << c.toml;
        EXPECT_EQ(connection->password, "pw");
    }
    // Negative values and values past the limits, such as 70000 threads or a 3601 s read timeout,
    // are refused with the same message form as the listen keys.
    for (const std::string toml : {"app.server.db.threads = -1", "app.server.db.threads = 70000",
                                   "app.server.db.connect.timeout.s = -1", "app.server.db.read.timeout.s = 3601",
                                   "app.server.db.write.timeout.s = -5"}) {
        ScopedConfig config(toml);
        try {
            DatabaseSettings::fromConfig();
            ADD_FAILURE() << toml << " was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("\"" + toml.substr(0, toml.find(' ')) + "\" must be a", 0), 0u)
                << e.what();
        }
    }
}

TEST(StartupSettingsTest, TlsNeedsAKeyWithACertificateOnly)
{
    // One Settings object is reused through all three blocks.
    Startup::Settings settings;
    {
        // A key without a certificate leaves TLS off, and neither the key file nor the passphrase
        // is kept.
        ScopedConfig config("app.ssl.private.key.file = \"key.pem\"\napp.ssl.private.key.passphrase = \"p\"");
        Startup::readTlsSettings(settings);
        EXPECT_FALSE(settings.ssl);
        EXPECT_TRUE(settings.privateKeyFile.empty());
        EXPECT_TRUE(settings.passphrase.empty());
    }
    {
        ScopedConfig config("app.ssl.cert.file = \"cert.pem\"");
        // A certificate without a key is an error.
        EXPECT_THROW(Startup::readTlsSettings(settings), std::runtime_error);
    }
    ScopedConfig config("app.ssl.cert.file = \"cert.pem\"\napp.ssl.private.key.file = \"key.pem\"");
    Startup::readTlsSettings(settings);
    EXPECT_TRUE(settings.ssl);
    EXPECT_EQ(settings.privateKeyFile, "key.pem");
    // With no passphrase key set, the passphrase is empty.
    EXPECT_EQ(settings.passphrase, "");
}

} // namespace
