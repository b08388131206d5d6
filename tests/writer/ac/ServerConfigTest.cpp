/*
 * Tests loading the race server's ini file into ServerConfig: the UDP plugin ports and address,
 * the client limit and the session lengths. load writes the given text to cfg/server_cfg.ini in a
 * fresh temporary directory, calls fromIniFile and keeps either the parsed config or the
 * std::runtime_error message, together with the file's path. Each case then checks fields of the
 * config or compares the whole error text, with the path put into messages that mention the file.
 */
#include <gtest/gtest.h>

#include "ac/ServerConfig.hpp"
#include "support/TempDir.hpp"

using Velmora::AC::ServerConfig;
using Velmora::TestSupport::TempDir;

namespace {

// The smallest [SERVER] section the loader accepts; later cases append further sections to it.
const std::string SERVER = "[SERVER]\nUDP_PLUGIN_LOCAL_PORT=12000\nUDP_PLUGIN_ADDRESS=127.0.0.1:11000\nMAX_CLIENTS=24\n";

// One load result: config is set on success, error on a runtime_error, and path is kept to
// complete expected messages.
struct Loaded {
    std::optional<ServerConfig> config;
    std::string error;
    std::string path;
};

// Only std::runtime_error is caught; any other exception escapes and fails the test.
Loaded load(const std::string& content)
{
    TempDir dir;
    Loaded loaded;
    // dir.write returns the written file's path, which is what appears in messages about the file.
    loaded.path = dir.write("cfg/server_cfg.ini", content).string();
    try {
        loaded.config = ServerConfig::fromIniFile(loaded.path);
    } catch (const std::runtime_error& e) {
        loaded.error = e.what();
    }
    return loaded;
}

} // namespace

TEST(ServerConfigTest, PluginPortsAndDefaults)
{
    const auto loaded = load(SERVER);
    ASSERT_TRUE(loaded.config) << loaded.error;
    // The upper port bound 65535 and a one-client limit load without error; the address's host is
    // just h.
    EXPECT_EQ(load("[SERVER]\nUDP_PLUGIN_LOCAL_PORT=65535\nUDP_PLUGIN_ADDRESS=h:1\nMAX_CLIENTS=1\n").error, "");
    const ServerConfig& c = *loaded.config;
    EXPECT_EQ(c.udpPluginLocalPort, 12000);
    // The address value is split at the colon into host text and numeric port.
    EXPECT_EQ(c.udpPluginAddress, "127.0.0.1");
    EXPECT_EQ(c.udpPluginPort, 11000);
    EXPECT_EQ(c.maxClients, 24);
    // With no [PRACTICE], [QUALIFY] or [RACE] section, the session times read -1 and the other
    // fields 0.
    EXPECT_EQ(c.practiceTime, -1);
    EXPECT_EQ(c.qualifyTime, -1);
    EXPECT_EQ(c.raceExtraLap, 0);
    EXPECT_EQ(c.raceDurationType, 0);
    EXPECT_EQ(c.raceDuration, -1);
    EXPECT_EQ(c.raceWaitTime, 0);
    EXPECT_EQ(c.reversedGridRacePositions, 0);
}

TEST(ServerConfigTest, SessionLengths)
{
    struct Case {
        std::string extra;
        int practice, qualify, durationType, duration, wait, extraLap, reversed;
    };
    // Worked rows: TIME=30 with LAPS=10 gives duration type 1 and duration 10, laps taking over
    // from time, while LAPS=0 keeps type 0 and 30; TIME=0 with LAPS=0 gives -1; a [PRACTICE]
    // section without TIME gives 0, but a non-number TIME gives -1.
    const Case cases[] = {
        {"[PRACTICE]\nTIME=10\n[QUALIFY]\nTIME=15\n", 10, 15, 0, -1, 0, 0, 0},
        {"[PRACTICE]\nNAME=x\n", 0, -1, 0, -1, 0, 0, 0},
        {"[PRACTICE]\nTIME=x\n[QUALIFY]\nTIME=\n", -1, -1, 0, -1, 0, 0, 0},
        {"[RACE]\nTIME=30\nLAPS=0\n", -1, -1, 0, 30, 0, 0, 0},
        {"[RACE]\nTIME=30\nLAPS=10\nWAIT_TIME=60\n", -1, -1, 1, 10, 60, 0, 0},
        {"[RACE]\nTIME=0\nLAPS=0\n", -1, -1, 0, -1, 0, 0, 0},
        {"[RACE]\nTIME=abc\n", -1, -1, 0, -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const auto loaded = load(SERVER + c.extra);
        ASSERT_TRUE(loaded.config) << c.extra << loaded.error;
        EXPECT_EQ(loaded.config->practiceTime, c.practice) << c.extra;
        EXPECT_EQ(loaded.config->qualifyTime, c.qualify) << c.extra;
        EXPECT_EQ(loaded.config->raceDurationType, c.durationType) << c.extra;
        EXPECT_EQ(loaded.config->raceDuration, c.duration) << c.extra;
        EXPECT_EQ(loaded.config->raceWaitTime, c.wait) << c.extra;
    }
    // A minimal valid [SERVER] section with one extra key line.
    const auto server = [](const std::string& line) {
        return "[SERVER]\nUDP_PLUGIN_LOCAL_PORT=1\nUDP_PLUGIN_ADDRESS=h:2\nMAX_CLIENTS=3\n" + line + "\n";
    };
    EXPECT_EQ(load(server("RACE_EXTRA_LAP=1")).config->raceExtraLap, 1);
    // A negative extra lap reads as 0, while the reversed grid below keeps -1 as given.
    EXPECT_EQ(load(server("RACE_EXTRA_LAP=-1")).config->raceExtraLap, 0);
    EXPECT_EQ(load(server("REVERSED_GRID_RACE_POSITIONS=-1")).config->reversedGridRacePositions, -1);
    EXPECT_EQ(load(server("REVERSED_GRID_RACE_POSITIONS=8")).config->reversedGridRacePositions, 8);
    // A non-number here yields the bare error text stoi rather than one of the worded messages.
    EXPECT_EQ(load(server("REVERSED_GRID_RACE_POSITIONS=abc")).error, "stoi");
}

TEST(ServerConfigTest, AddressWithoutColonIsAlsoThePortText)
{
    // Without a colon the whole value serves as both host text and port text.
    const auto bare = load("[SERVER]\nUDP_PLUGIN_LOCAL_PORT=1\nUDP_PLUGIN_ADDRESS=12000\nMAX_CLIENTS=3\n");
    ASSERT_TRUE(bare.config) << bare.error;
    EXPECT_EQ(bare.config->udpPluginAddress, "12000");
    EXPECT_EQ(bare.config->udpPluginPort, 12000);
    // A bare non-numeric address therefore fails as a port, with the value quoted.
    EXPECT_EQ(load("[SERVER]\nUDP_PLUGIN_LOCAL_PORT=1\nUDP_PLUGIN_ADDRESS=racehost\nMAX_CLIENTS=3\n").error,
              "UDP_PLUGIN_ADDRESS's port value 'racehost' is not a number. Please fix and try again...");
}

TEST(ServerConfigTest, Refusals)
{
    struct Case {
        std::string content;
        std::string message; // "<path>" stands for the file's path
    };
    // Message tails shared by several cases below.
    const std::string notEnabled = " not set in server config. UDP Plugin is not enabled in AC server. Please "
                                   "enabled and try again...";
    const std::string notAPort = " is not a port between 1 and 65535. Please fix and try again...";
    // Rows show the checking order: an empty or absent address is reported even when the local
    // port is 0, and a too-large value such as 99999999999 is reported as outside 1 to 65535, not
    // as an unreadable number.
    const Case cases[] = {
        {"[SERVER]\nUDP_PLUGIN_LOCAL_PORT=\nUDP_PLUGIN_ADDRESS=\nMAX_CLIENTS=2\n", "UDP_PLUGIN_LOCAL_PORT" + notEnabled},
        {"[SERVER]\nUDP_PLUGIN_LOCAL_PORT=12a\nUDP_PLUGIN_ADDRESS=h:1\nMAX_CLIENTS=2\n",
         "UDP_PLUGIN_LOCAL_PORT value '12a' is not a number. Please fix and try again..."},
        {"[SERVER]\nUDP_PLUGIN_LOCAL_PORT=1\nUDP_PLUGIN_ADDRESS=\nMAX_CLIENTS=2\n", "UDP_PLUGIN_ADDRESS" + notEnabled},
        {"[SERVER]\nUDP_PLUGIN_LOCAL_PORT=1\nUDP_PLUGIN_ADDRESS=h:x1\nMAX_CLIENTS=2\n",
         "UDP_PLUGIN_ADDRESS's port value 'x1' is not a number. Please fix and try again..."},
        {"[SERVER]\nUDP_PLUGIN_LOCAL_PORT=1\nUDP_PLUGIN_ADDRESS=h:1\nMAX_CLIENTS=\n",
         "MAX_CLIENTS not set properly in server config. Please fix it and try again..."},
        {"[SERVER]\nUDP_PLUGIN_LOCAL_PORT=1\nUDP_PLUGIN_ADDRESS=h:1\nMAX_CLIENTS=-2\n",
         "MAX_CLIENTS not set properly in server config. Please fix it and try again..."},
        {"[SERVER]\nUDP_PLUGIN_LOCAL_PORT=99999999999\nUDP_PLUGIN_ADDRESS=h:1\nMAX_CLIENTS=2\n",
         "UDP_PLUGIN_LOCAL_PORT value '99999999999'" + notAPort},
        {"[SERVER]\nUDP_PLUGIN_LOCAL_PORT=0\nUDP_PLUGIN_ADDRESS=127.0.0.1:11000\nMAX_CLIENTS=2\n",
         "UDP_PLUGIN_LOCAL_PORT value '0'" + notAPort},
        {"[SERVER]\nUDP_PLUGIN_LOCAL_PORT=65536\nUDP_PLUGIN_ADDRESS=h:1\nMAX_CLIENTS=2\n",
         "UDP_PLUGIN_LOCAL_PORT value '65536'" + notAPort},
        {"[SERVER]\nUDP_PLUGIN_LOCAL_PORT=12000\nUDP_PLUGIN_ADDRESS=h:0\nMAX_CLIENTS=2\n",
         "UDP_PLUGIN_ADDRESS's port value '0'" + notAPort},
        {"[SERVER]\nUDP_PLUGIN_LOCAL_PORT=12000\nUDP_PLUGIN_ADDRESS=h:\nMAX_CLIENTS=2\n",
         "UDP_PLUGIN_ADDRESS's port value ''" + notAPort},
        // A plugin left off (port 0) with no address key at all, as most presets ship.
        {"[SERVER]\nUDP_PLUGIN_LOCAL_PORT=0\nMAX_CLIENTS=2\n", "UDP_PLUGIN_ADDRESS" + notEnabled},
        {"[SERVER]\nUDP_PLUGIN_LOCAL_PORT=0\nUDP_PLUGIN_ADDRESS=\nMAX_CLIENTS=2\n", "UDP_PLUGIN_ADDRESS" + notEnabled},
        {"[SERVER]\nUDP_PLUGIN_LOCAL_PORT=\nMAX_CLIENTS=2\n", "UDP_PLUGIN_LOCAL_PORT" + notEnabled},
        {"[SERVER]\nUDP_PLUGIN_LOCAL_PORT=1\nUDP_PLUGIN_ADDRESS=h:1\n", "Missing config 'SERVER.MAX_CLIENTS' in: <path>"},
        {"[PRACTICE]\nTIME=1\n", "Missing config 'SERVER.UDP_PLUGIN_LOCAL_PORT' in: <path>"},
        {"[SERVER\n", "Cannot parse file (error near line 1): <path>"},
    };
    for (const Case& c : cases) {
        const auto loaded = load(c.content);
        std::string expected = c.message;
        // Puts the temporary file's path in place of the six-character placeholder.
        if (const auto at = expected.find("<path>"); at != std::string::npos) {
            expected.replace(at, 6, loaded.path);
        }
        EXPECT_EQ(loaded.error, expected) << c.content;
    }
}
