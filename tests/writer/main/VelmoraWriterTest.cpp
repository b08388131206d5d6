/*
 * Checks VelmoraWriter::readStartupSettings and WriterSettings::readRun against TOML set through
 * ScopedConfig and a server_cfg.ini written into a TempDir game folder. The startup tests trace
 * where each UDP port comes from. They also cover the defaults and bounds of the log settings, the
 * refusal of out-of-range ports naming their key or ini entry, and the checks on the cache folder.
 * The readRun test turns every Run setting into text with shown(). It compares the defaults
 * against a configuration that sets each key.
 */
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "VelmoraWriter.hpp"
#include "support/ConfigFixture.hpp"
#include "support/TempDir.hpp"

using Velmora::AC::VelmoraWriter;
using Velmora::TestSupport::ScopedConfig;
using Velmora::TestSupport::TempDir;
using Velmora::TestSupport::tomlString;

// UDP_PLUGIN_LOCAL_PORT (12000) gives udpPort and the port of UDP_PLUGIN_ADDRESS (11000) gives
// udpLocalPort. Each configuration key overrides its own port only. The table and inline-table
// forms read like dotted keys. 11000.7 is taken as 11000, and 0 for either key keeps the
// server_cfg.ini value.
TEST(VelmoraWriterTest, StartupSettingsFromConfigAndServerConfig)
{
    TempDir game;
    game.write("cfg/server_cfg.ini",
               "[SERVER]\nUDP_PLUGIN_LOCAL_PORT=12000\nUDP_PLUGIN_ADDRESS=127.0.0.1:11000\nMAX_CLIENTS=24\n");
    const TempDir cache;
    // A game folder and a cache folder are all these cases share; each case appends its own keys
    // after this base.
    const std::string base = "game.path = " + tomlString(game.path().string()) +
                             "\napp.server.cache.path = " + tomlString(cache.path().string()) +
                             "\ndatabase.password = \"pw\"\n";
    const struct {
        std::string extra;
        std::uint16_t udpPort;
        std::uint16_t udpLocalPort;
    } cases[] = {
        {"", 12000, 11000},
        {"ac.server.udp.port = 65535\n", 65535, 11000},
        {"ac.server.udp.local.port = 11500\n", 12000, 11500},
        {"[ac.server.udp]\nport = 9100\nlocal = { port = 9101 }\n", 9100, 9101},
        {"ac.server.udp.port = 1\nac.server.udp.local.port = 11000.7\n", 1, 11000},
        {"ac.server.udp.port = 0\nac.server.udp.local.port = 0\n", 12000, 11000},
    };
    for (const auto& c : cases) {
        ScopedConfig config(base + c.extra);
        const auto settings = VelmoraWriter::readStartupSettings();
        EXPECT_EQ(settings.udpPort, c.udpPort) << c.extra;
        EXPECT_EQ(settings.udpLocalPort, c.udpLocalPort) << c.extra;
        EXPECT_EQ(settings.gamePath, game.path().string());
        // roots resolves to the same folders given as game.path and app.server.cache.path.
        EXPECT_EQ(settings.roots.game(), game.path());
        EXPECT_EQ(settings.roots.cache(), cache.path());
        EXPECT_EQ(settings.acServerHost, "127.0.0.1");
        EXPECT_EQ(settings.serverConfig.maxClients, 24);
        ASSERT_NE(settings.dbConfig, nullptr);
        EXPECT_EQ(settings.logTarget, "file");
        EXPECT_EQ(settings.logLevel, "info");
        // The default rotation limit is 100 MB, counted as 100 × 1024 × 1024 = 104857600 bytes,
        // over five files.
        EXPECT_EQ(settings.logFileLimits.maxBytes, 100U * 1024 * 1024);
        EXPECT_EQ(settings.logFileLimits.maxFiles, 5U);
    }

    // The log keys are set through a [log] table. Megabytes are again multiplied by 1024 × 1024: 7
    // gives 7340032 bytes.
    ScopedConfig config(base + "ac.server.host = \"10.0.0.5\"\n[log]\ntarget = \"console\"\nlevel = \"debug\"\n"
                               "file.max.size.mb = 7\nfile.max.files = 3\n");
    const auto settings = VelmoraWriter::readStartupSettings();
    EXPECT_EQ(settings.acServerHost, "10.0.0.5");
    EXPECT_EQ(settings.logTarget, "console");
    EXPECT_EQ(settings.logLevel, "debug");
    EXPECT_EQ(settings.logFileLimits.maxBytes, 7U * 1024 * 1024);
    EXPECT_EQ(settings.logFileLimits.maxFiles, 3U);

    // A log without bound, or one rotated into nothing, is refused naming the key.
    const struct {
        const char* extra;
        const char* key;
    } refused[] = {
        {"log.file.max.size.mb = 0\n", "\"log.file.max.size.mb\" must be from 1 to 1048576, not 0"},
        {"log.file.max.files = 0\n", "\"log.file.max.files\" must be from 1 to 1000, not 0"},
        {"log.file.max.files = 100000\n", "\"log.file.max.files\" must be from 1 to 1000, not 100000"},
    };
    for (const auto& c : refused) {
        ScopedConfig wrong(base + c.extra);
        try {
            VelmoraWriter::readStartupSettings();
            ADD_FAILURE() << "expected an error for " << c.extra;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
        }
    }
}

// Ports in server_cfg.ini must lie in 1 to 65535. They are refused even when both configuration
// keys are set, with a message naming the ini entry. Keys must lie in 1 to 65535, with 0 or a
// missing key meaning the ini port. A plugin with local port 0 and no UDP_PLUGIN_ADDRESS is
// reported as not enabled.
TEST(VelmoraWriterTest, PortsOutsideTheirRangeAreRefusedNamingTheKey)
{
    TempDir game;
    const std::string base = "game.path = " + tomlString(game.path().string()) + "\ndatabase.password = \"pw\"\n";
    // CRLF line endings, which the ini reader must accept like plain newlines.
    const std::string server = "[SERVER]\r\nNAME=Velmora\r\nMAX_CLIENTS=24\r\n";
    const std::string notAPort = " is not a port between 1 and 65535. Leave it out or set 0 to use the port of server_cfg.ini. "
                                 "Shutting down...";
    const std::string notEnabled = " not set in server config. UDP Plugin is not enabled in AC server. Please enabled "
                                   "and try again...";
    const struct {
        const char* name;
        std::string serverCfg;
        std::string toml;
        std::string error;
    } cases[] = {
        // As three real presets ship it, with the address filled in to enable the plugin.
        {"plugin local port 0", server + "UDP_PLUGIN_LOCAL_PORT=0\r\nUDP_PLUGIN_ADDRESS=127.0.0.1:11000\r\n", "",
         "UDP_PLUGIN_LOCAL_PORT value '0' is not a port between 1 and 65535. Please fix and try again..."},
        {"plugin address port 99999", server + "UDP_PLUGIN_LOCAL_PORT=12000\r\nUDP_PLUGIN_ADDRESS=127.0.0.1:99999\r\n",
         "", "UDP_PLUGIN_ADDRESS's port value '99999' is not a port between 1 and 65535. Please fix and try again..."},
        // Even when the configuration names both ports: server_cfg.ini is wrong.
        {"plugin port 65536 under configured ports",
         server + "UDP_PLUGIN_LOCAL_PORT=65536\r\nUDP_PLUGIN_ADDRESS=127.0.0.1:11000\r\n",
         "ac.server.udp.port = 9000\nac.server.udp.local.port = 9001\n",
         "UDP_PLUGIN_LOCAL_PORT value '65536' is not a port between 1 and 65535. Please fix and try again..."},
        // Plugin left off: port 0 and no address key at all.
        {"no address key", server + "UDP_PLUGIN_LOCAL_PORT=0\r\n", "", "UDP_PLUGIN_ADDRESS" + notEnabled},
        {"configured port 99999", server + "UDP_PLUGIN_LOCAL_PORT=12000\r\nUDP_PLUGIN_ADDRESS=127.0.0.1:11000\r\n",
         "ac.server.udp.port = 99999\n", "\"ac.server.udp.port\" value 99999" + notAPort},
        {"configured local port -1",
         server + "UDP_PLUGIN_LOCAL_PORT=12000\r\nUDP_PLUGIN_ADDRESS=127.0.0.1:11000\r\n",
         "ac.server.udp.local.port = -1\n", "\"ac.server.udp.local.port\" value -1" + notAPort},
        {"configured local port 65536",
         server + "UDP_PLUGIN_LOCAL_PORT=12000\r\nUDP_PLUGIN_ADDRESS=127.0.0.1:11000\r\n",
         "ac.server.udp.local.port = 65536\n", "\"ac.server.udp.local.port\" value 65536" + notAPort},
    };
    for (const auto& c : cases) {
        // The same file is rewritten for each case, so no case sees another's ini.
        game.write("cfg/server_cfg.ini", c.serverCfg);
        ScopedConfig config(base + c.toml);
        try {
            VelmoraWriter::readStartupSettings();
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << c.name;
        }
    }
}

// The cache key must be present and be text. It must name a folder, or a path that can be created
// with its parents. A regular file, or a path below one, is refused with the reason in the
// message.
TEST(VelmoraWriterTest, CacheFolderIsRequiredAndMustBeWritable)
{
    TempDir game;
    game.write("cfg/server_cfg.ini",
               "[SERVER]\nUDP_PLUGIN_LOCAL_PORT=12000\nUDP_PLUGIN_ADDRESS=127.0.0.1:11000\nMAX_CLIENTS=24\n");
    const TempDir work;
    // A regular file, so that the folder check meets something that exists but is not a directory.
    const std::string file = work.write("a-file", "not a folder").string();
    const std::string base = "game.path = " + tomlString(game.path().string()) + "\ndatabase.password = \"pw\"\n";
    const std::string refused = "\"app.server.cache.path\" names the folder ";
    const struct {
        const char* name;
        std::string toml;
        std::string error; // empty: accepted
    } cases[] = {
        {"missing", "", "\"app.server.cache.path\" missing in the config file. Shutting down..."},
        {"not text", "app.server.cache.path = 7\n",
         "\"app.server.cache.path\" in the config file must be text, not an integer. Shutting down..."},
        {"a file", "app.server.cache.path = " + tomlString(file) + "\n",
         refused + file + ", which cannot be used: it is not a folder. Shutting down..."},
        {"below a file", "app.server.cache.path = " + tomlString(file + "/cache") + "\n",
         refused + file + "/cache, which cannot be used: it cannot be created (Not a directory). Shutting down..."},
        // Created with its parents, and nothing is left in it.
        {"new folder", "app.server.cache.path = " + tomlString((work.path() / "new/cache").string()) + "\n", ""},
    };
    for (const auto& c : cases) {
        ScopedConfig config(base + c.toml);
        try {
            const auto settings = VelmoraWriter::readStartupSettings();
            // Only the accepted case gets past readStartupSettings, so these checks are tied to
            // its path.
            EXPECT_EQ(c.error, "") << c.name;
            EXPECT_EQ(settings.cachePath, (work.path() / "new/cache").string());
            // The folder must be created and end up empty once the settings are read.
            EXPECT_TRUE(std::filesystem::is_empty(settings.cachePath)) << c.name;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << c.name;
        }
    }
}

namespace {

// A setting as the table below compares it.
std::string shown(bool value)
{
    // Booleans, optional text and optional paths become text so the table below can compare every
    // setting as a string.
    return value ? "true" : "false";
}

std::string shown(const std::optional<std::string>& value)
{
    // An absent value shows as "(none)", so it cannot be mistaken for an empty string.
    return value.value_or("(none)");
}

std::string shown(const std::optional<std::filesystem::path>& value)
{
    return value ? value->string() : "(none)";
}

} // namespace

// The startup settings are built by hand, so readRun is checked apart from server_cfg.ini. The
// ScopedConfig lives only while readRun runs, and the Run it returns is kept. Derived values are
// traced: port 0 becomes udpLocalPort 11000. log.packets puts the packet folder under logFolder.
// public.host becomes an http address with port 10100. A certificate without a key turns TLS on
// but leaves the key missing.
TEST(VelmoraWriterTest, RunSettingsTakeEveryKeyOrItsDefault)
{
    namespace WriterSettings = Velmora::AC::WriterSettings;
    using Run = WriterSettings::Run;
    VelmoraWriter::StartupSettings startup;
    startup.gamePath = "/srv/game";
    startup.roots =
        Velmora::Util::ContentRoots(std::filesystem::path("/srv/game"), std::filesystem::path("/srv/cache"));
    startup.udpLocalPort = 11000;
    startup.logFolder = "/var/log/velmora-writer";
    const auto readRun = [&startup](const std::string& toml) {
        ScopedConfig config(toml);
        return WriterSettings::readRun(startup);
    };
    // Only the WebSocket port is given, so every other setting shows its default.
    const Run defaults = readRun("writer.http.port = 0\n");
    const Run configured = readRun("writer.http.port = 9000\nlog.packets = true\n"
                                   "[app.server]\npublic.host = \"live.example\"\n"
                                   "[app.live.session.feed.show]\nchat = true\n"
                                   "[app.ssl]\ncert.file = \"cert.pem\"\n"
                                   "[ac.server]\nupdate.driver.name = true\n"
                                   "udp.use.acsm.udp = true\nudp.realtime.update.interval.ms = 250\n"
                                   "[ac.server.event]\nname = \"Cup\"\nlap.telemetry.enable = false\n"
                                   "team = { enable = true, use.number = true, livery.preview.enable = true }\n"
                                   "[writer.http.leaderboard.broadcast]\ninterval.ms = 700\n"
                                   "[writer.shutdown]\ndrain.timeout.ms = 4500\n"
                                   "[overrides.car.class]\ngt3 = \"GT3 Pro\"\n"
                                   "[overrides.user.country]\n76561198000000001 = \"DE\"\n");

    // Each setting as text: without its key, and as the keys above set it.
    const struct {
        const char* setting;
        std::function<std::string(const Run&)> read;
        std::string byDefault;
        std::string fromKeys;
    } settings[] = {
        {"game folder", [](const Run& r) { return r.gameState.roots.game().string(); }, "/srv/game", "/srv/game"},
        {"cache folder", [](const Run& r) { return r.gameState.roots.cache().string(); }, "/srv/cache", "/srv/cache"},
        {"car class override", [](const Run& r) { return shown(r.gameState.overrides.carClass("gt3")); }, "(none)",
         "GT3 Pro"},
        {"driver country override",
         [](const Run& r) { return shown(r.gameState.overrides.userCountry(76561198000000001)); }, "(none)", "DE"},
        {"event name", [](const Run& r) { return r.gameState.eventName; }, "", "Cup"},
        {"live page address", [](const Run& r) { return r.gameState.liveBaseUrl; }, "", "http://live.example:10100"},
        {"leaderboard port (0 selects the writer's UDP port)",
         [](const Run& r) { return std::to_string(r.gameState.leaderBoardPort); }, "11000", "9000"},
        {"lap telemetry", [](const Run& r) { return shown(r.gameState.lapTelemetryEnabled); }, "true", "false"},
        {"chat shown", [](const Run& r) { return shown(r.gameState.showChat); }, "false", "true"},
        {"driver names updated", [](const Run& r) { return shown(r.gameState.updateDriverName); }, "false", "true"},
        {"team event", [](const Run& r) { return shown(r.gameState.teamEvent); }, "false", "true"},
        {"livery preview", [](const Run& r) { return shown(r.gameState.liveryPreview); }, "false", "true"},
        {"car numbers", [](const Run& r) { return shown(r.gameState.useNumber); }, "false", "true"},
        {"real-time interval", [](const Run& r) { return std::to_string(r.realtimeIntervalMs); }, "500", "250"},
        {"enhanced UDP", [](const Run& r) { return shown(r.acsmEnabled); }, "false", "true"},
        {"packet log folder (in the log folder)",
         [](const Run& r) { return shown(r.packetLogFolder); },
         "(none)", "/var/log/velmora-writer/packets"},
        {"broadcast interval", [](const Run& r) { return std::to_string(r.broadcastIntervalMs); }, "2000", "700"},
        {"shutdown drain", [](const Run& r) { return std::to_string(r.shutdownDrain.count()) + " ms"; }, "30000 ms",
         "4500 ms"},
        {"TLS", [](const Run& r) { return shown(r.tls.enabled()); }, "false", "true"},
        {"TLS key file (a certificate needs one)",
         [](const Run& r) {
             // requireKeyFile throws std::runtime_error when a certificate is set without a key;
             // the row records which way it went.
             try {
                 r.tls.requireKeyFile();
                 return std::string("not needed");
             } catch (const std::runtime_error&) {
                 return std::string("missing");
             }
         },
         "not needed", "missing"},
    };
    // Every row is checked both ways, so a key that is ignored, or a default that changes, fails
    // under the row's name.
    for (const auto& s : settings) {
        EXPECT_EQ(s.read(defaults), s.byDefault) << s.setting;
        EXPECT_EQ(s.read(configured), s.fromKeys) << s.setting;
    }
}
