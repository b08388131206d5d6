#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "VelmoraWriter.hpp"
#include "support/ConfigFixture.hpp"
#include "support/TempDir.hpp"

using Velmora::AC::VelmoraWriter;
using Velmora::TestSupport::ScopedConfig;
using Velmora::TestSupport::TempDir;
using Velmora::TestSupport::tomlString;

TEST(VelmoraWriterTest, EffectivePortTakesLow16BitsOrServerConfig)
{
    const struct {
        std::optional<long> configured;
        std::int32_t fromServerConfig;
        std::uint16_t expected;
    } cases[] = {
        {std::nullopt, 12000, 12000}, {0, 12000, 12000},  {65536, 12000, 12000}, {65537, 12000, 1},
        {11000, 12000, 11000},        {-1, 12000, 65535}, {0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VelmoraWriter::effectivePort(c.configured, c.fromServerConfig), c.expected)
            << c.configured.value_or(-99) << " / " << c.fromServerConfig;
    }
}

TEST(VelmoraWriterTest, StartupSettingsFromConfigAndServerConfig)
{
    TempDir game;
    game.write("cfg/server_cfg.ini",
               "[SERVER]\nUDP_PLUGIN_LOCAL_PORT=12000\nUDP_PLUGIN_ADDRESS=127.0.0.1:11000\nMAX_CLIENTS=24\n");
    const std::string base = "game.path = " + tomlString(game.path().string()) +
                             "\ndatabase.password = \"pw\"\n";
    const struct {
        std::string extra;
        std::uint16_t udpPort;
        std::uint16_t udpLocalPort;
    } cases[] = {
        {"", 12000, 11000},
        {"ac.server.udp.port = 0\n", 12000, 11000},
        {"ac.server.udp.local.port = 11500\n", 12000, 11500},
        {"[ac.server.udp]\nport = 9100\nlocal = { port = 9101 }\n", 9100, 9101},
        {"ac.server.udp.port = 65537\nac.server.udp.local.port = 65536\n", 1, 11000},
    };
    for (const auto& c : cases) {
        ScopedConfig config(base + c.extra);
        const auto settings = VelmoraWriter::readStartupSettings();
        EXPECT_EQ(settings.udpPort, c.udpPort) << c.extra;
        EXPECT_EQ(settings.udpLocalPort, c.udpLocalPort) << c.extra;
        EXPECT_EQ(settings.gamePath, game.path().string());
        EXPECT_EQ(settings.acServerHost, "127.0.0.1");
        EXPECT_EQ(settings.serverConfig.maxClients, 24);
        ASSERT_NE(settings.dbConfig, nullptr);
        EXPECT_EQ(settings.logTarget, "file");
        EXPECT_EQ(settings.logLevel, "info");
    }

    ScopedConfig config(base + "ac.server.host = \"10.0.0.5\"\n[log]\ntarget = \"console\"\nlevel = \"debug\"\n");
    const auto settings = VelmoraWriter::readStartupSettings();
    EXPECT_EQ(settings.acServerHost, "10.0.0.5");
    EXPECT_EQ(settings.logTarget, "console");
    EXPECT_EQ(settings.logLevel, "debug");
}
