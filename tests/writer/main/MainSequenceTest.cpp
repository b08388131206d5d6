/*
 * Runs VelmoraWriter::runMainSequence end to end inside the test process, against a SimServer in
 * place of the race server's UDP plugin, a TestDatabase and a TempDir holding the game folder's
 * server_cfg.ini. The fixture points server_cfg.ini at the simulator and at a free local port.
 * Each test then builds a TOML configuration, reads the startup settings and starts the sequence
 * on an async thread. It watches the run through the requests the simulator receives, the writer's
 * link counters and the captured log lines. Tests that end a run call stop() and wait on the
 * future with a timeout, so a hung sequence fails instead of blocking the suite. Failing runs must
 * hand their std::runtime_error out through the future. HeldPort binds a loopback socket so that a
 * chosen port cannot be used.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "VelmoraWriter.hpp"
#include "ac/udp/PacketType.hpp"
#include "migration/DBMigration.hpp"
#include "support/ConfigFixture.hpp"
#include "support/Eventually.hpp"
#include "support/FreePort.hpp"
#include "support/LogCapture.hpp"
#include "support/ScopedCurrentPath.hpp"
#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"
#include "support/simserver/SimServer.hpp"

namespace {

using namespace std::chrono_literals;
using Velmora::AC::VelmoraWriter;
using Velmora::TestSupport::freePort;
using Velmora::TestSupport::freeUdpAndTcpPort;
using Velmora::TestSupport::LogCapture;
using Velmora::TestSupport::ScopedConfig;
using Velmora::TestSupport::SimServer;
using Velmora::TestSupport::TempDir;
using Velmora::TestSupport::TestDatabase;
using Velmora::TestSupport::tomlString;
namespace UDP = Velmora::AC::UDP;

// The writer's main sequence in this process, against a simulated race server
// and a throwaway database; the game folder has no session logs.
class MainSequenceTest : public testing::Test {
protected:
    // Members are initialised in declaration order before this body runs, so dir, sim and
    // udpLocalPort are already usable here. The simulator's port goes in UDP_PLUGIN_LOCAL_PORT,
    // the port the writer sends to. udpLocalPort goes in UDP_PLUGIN_ADDRESS, the port the writer
    // listens on. With no port keys in the TOML, the writer therefore links to the simulator.
    MainSequenceTest()
    {
        dir.write("game/cfg/server_cfg.ini", "[SERVER]\nUDP_PLUGIN_LOCAL_PORT=" + std::to_string(sim.port()) +
                                                 "\nUDP_PLUGIN_ADDRESS=127.0.0.1:" + std::to_string(udpLocalPort) +
                                                 "\nMAX_CLIENTS=4\n");
    }

    // In TOML every key after a table header belongs to that table, so db.configToml() must come
    // last. The extra text is spliced in as plain keys and is ended with a newline, so an empty
    // extra is also valid.
    std::string configToml(const std::string& extra) const
    {
        // Plain keys first: the database part opens a table.
        return "game.path = " + tomlString((dir.path() / "game").string()) +
               "\napp.server.cache.path = " + tomlString((dir.path() / "cache").string()) +
               "\nwriter.http.host = \"127.0.0.1\"\n" + extra + "\n" + db.configToml();
    }

    // Runs the main sequence on a thread of its own; its outcome comes through the future.
    std::future<void> run(const std::string& extra) { return run(extra, writer); }
    // The same with another writer: a process runs one main sequence, and a
    // stop asked of it (an error ends a run that way) holds for its life.
    std::future<void> run(const std::string& extra, VelmoraWriter& target)
    {
        // readStartupSettings runs on the calling thread, so an error in the settings it checks
        // throws out of run() itself rather than through the future.
        config = std::make_unique<ScopedConfig>(configToml(extra));
        const auto settings = VelmoraWriter::readStartupSettings();
        // The future from std::async blocks in its destructor until the task ends. A test that
        // returns without stopping the writer would therefore wait on it. settings is copied into
        // the task, but target is captured by reference and must outlive it.
        return std::async(std::launch::async, [&target, settings] { target.runMainSequence(settings); });
    }

    TempDir dir;
    TestDatabase db;
    SimServer sim;
    // Free for TCP too: with "writer.http.port = 0" the WebSocket server takes this number.
    std::uint16_t udpLocalPort = freeUdpAndTcpPort();
    LogCapture log;
    // Held through a pointer so each run can replace it. Resetting it first destroys the previous
    // ScopedConfig before the next one is made, rather than after it.
    std::unique_ptr<ScopedConfig> config;
    // Declared last so it is destroyed first, before the simulator and database the sequence used.
    VelmoraWriter writer;
};

// Telemetry is switched off here so that the "Lap telemetry disabled" line can be checked once
// among the expected log lines.
TEST_F(MainSequenceTest, RunsTheLinkAndTheLeaderboardUntilStopped)
{
    const std::uint16_t wsPort = freePort(SOCK_STREAM);
    // Counters start at zero before any run, which makes the later comparisons exact.
    EXPECT_EQ(writer.linkCounts().received, 0U);
    auto done = run("writer.http.port = " + std::to_string(wsPort) + "\nac.server.event.lap.telemetry.enable = false\n");
    // The real-time interval request is awaited as the sign that the UDP link is up. Without the
    // ACSM key, no enhanced UDP request may be sent.
    ASSERT_TRUE(sim.waitForRequest(UDP::REALTIMEPOS_INTERVAL, 10s)) << log.dump();
    EXPECT_EQ(sim.countRequests(UDP::ACSM_ENHANCED_UDP), 0U);
    // The poll thread's car-info request is answered: the link counts it.
    ASSERT_TRUE(Velmora::TestSupport::eventually([this] { return writer.linkCounts().handled >= 1; }));
    // A LAP_COMPLETED packet of only its type byte and one more byte; the link must count it as
    // failed, not handled.
    ASSERT_TRUE(sim.send({UDP::LAP_COMPLETED, 0x01}));
    ASSERT_TRUE(Velmora::TestSupport::eventually([this] { return writer.linkCounts().failed == 1; }));
    writer.stop();
    // The wait is bounded, so a sequence that ignores stop() fails the test instead of hanging it.
    // get() then rethrows anything the sequence threw.
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << log.dump();
    done.get();
    // The final counts outlive the link.
    const VelmoraWriter::LinkCounts counts = writer.linkCounts();
    EXPECT_GE(counts.handled, 1U);
    EXPECT_EQ(counts.failed, 1U);
    // Every received packet is either handled or failed, never both and never neither.
    EXPECT_EQ(counts.received, counts.handled + counts.failed);

    // Each startup and shutdown step must be logged exactly once, including the WebSocket port
    // taken from the key.
    for (const auto& [level, text] : std::vector<std::pair<spdlog::level::level_enum, std::string>>{
             {spdlog::level::info, "DB migration not required"},
             {spdlog::level::info, "Lap telemetry disabled"},
             {spdlog::level::info, "Starting UDPInfoFetcher thread..."},
             {spdlog::level::info, "Starting LogInfoFetcher thread..."},
             {spdlog::level::info, "Starting Leaderboard WebSocket server on port: " + std::to_string(wsPort)},
             {spdlog::level::critical, "All threads terminated"},
             {spdlog::level::critical, "Closing VelmoraWriter process. Bye..."}}) {
        EXPECT_EQ(log.count(level, text), 1U) << text << "\n" << log.dump();
    }
    // The sequence leaves running cleared once every thread has ended.
    EXPECT_FALSE(writer.running);
}

// With ACSM enhanced UDP on, the writer sends ACSM_ENHANCED_UDP and starts no LogInfoFetcher
// thread. Lap telemetry stays at its default, enabled. Port 0 makes the WebSocket server use
// udpLocalPort, which is why the fixture took that number free for TCP as well.
TEST_F(MainSequenceTest, AcsmRunsNoLogThreadAndPortZeroTakesTheUdpPort)
{
    auto done = run("writer.http.port = 0\nac.server.udp.use.acsm.udp = true\n");
    ASSERT_TRUE(sim.waitForRequest(UDP::ACSM_ENHANCED_UDP, 10s)) << log.dump();
    writer.stop();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << log.dump();
    done.get();
    EXPECT_EQ(log.count(spdlog::level::info, "ACSM Enhanced UDP interface enabled"), 1U);
    EXPECT_EQ(log.count(spdlog::level::info, "Starting LogInfoFetcher thread..."), 0U);
    EXPECT_EQ(log.count(spdlog::level::info, "Lap telemetry enabled"), 1U);
    EXPECT_EQ(log.count(spdlog::level::info,
                        "Starting Leaderboard WebSocket server on port: " + std::to_string(udpLocalPort)),
              1U)
        << log.dump();
}

// Each case runs the fixture's writer again with one bad setting. The error must come out of the
// future with its exact text, and no thread may be left running.
TEST_F(MainSequenceTest, ConfigurationFailuresEndTheSequenceWithEveryThreadJoined)
{
    struct Case {
        std::string extra;
        std::string error;
        bool threadsStarted;
    };
    // The first three cases fail while the WebSocket port is read, before any thread starts. The
    // last fails the TLS check after the link threads have started.
    for (const Case& c : {Case{"", "\"writer.http.port\" missing in the config file. Shutting down...", false},
                          Case{"writer.http.port = \"abc\"\n",
                               "\"writer.http.port\" in the config file must be an integer, not text. Shutting "
                               "down...",
                               false},
                          Case{"writer.http.port = 4294977296\n",
                               "\"writer.http.port\" value 4294977296 is not a port between 0 and 65535 (0: the "
                               "writer's UDP port). Shutting down...",
                               false},
                          Case{"writer.http.port = 0\napp.ssl.cert.file = \"cert.pem\"\n",
                               "SSL cert file provided but private key file not set. Terminating...", true}}) {
        SCOPED_TRACE(c.error);
        // Setting the flag before the run makes the check at the end prove that this run cleared
        // it, not an earlier one.
        writer.running = true;
        config.reset();
        log.clear();
        auto done = run(c.extra);
        ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << log.dump();
        // get() rethrows the sequence's exception, so reaching ADD_FAILURE means the bad setting
        // was accepted.
        try {
            done.get();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        // The port is read before any thread starts; the certificate check comes after.
        EXPECT_EQ(log.count(spdlog::level::info, "Starting UDPInfoFetcher thread..."), c.threadsStarted ? 1U : 0U)
            << log.dump();
        // Only when threads were started is there something to stop and join.
        if (c.threadsStarted) {
            EXPECT_FALSE(writer.running) << "the started threads were told to stop";
        }
    }
}

// A loopback port held for the life of the object.
class HeldPort {
public:
    // Binds a socket to the loopback port so the writer's own bind fails with "Address already in
    // use". A TCP socket must also listen to hold the port against another listener. Any step that
    // fails throws, naming the port.
    HeldPort(int type, std::uint16_t port)
        : fd(::socket(AF_INET, type, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            (type == SOCK_STREAM && ::listen(fd, 1) != 0)) {
            throw std::runtime_error("cannot hold port " + std::to_string(port));
        }
    }
    // The descriptor is owned alone, as copying is deleted, so it is closed exactly once.
    ~HeldPort() { ::close(fd); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

private:
    int fd;
};

// The error names the port and address, and the settings that chose them:
// the port's key, or server_cfg.ini's UDP_PLUGIN_ADDRESS when the key is not set.
TEST_F(MainSequenceTest, AnUnusableUdpPortEndsTheWriterInOrderWithAnErrorNamingThePortAndItsSetting)
{
    // Normalised because the writer's error message names the file in this form.
    const std::string serverConfig = (dir.path() / "game" / "cfg" / "server_cfg.ini").lexically_normal().string();
    const std::string address = "the address is \"ac.server.host\")";
    struct Case {
        std::string name;
        std::string extra;
        std::uint16_t port;
        std::string setBy;
    };
    // A second free port, used only by the case where the key sets the port, so that the error can
    // be shown to name the key's port.
    const std::uint16_t configured = freeUdpAndTcpPort();
    // With no key, the port comes from server_cfg.ini's UDP_PLUGIN_ADDRESS and the message names
    // that file. With the key, the message names the key. Both end with the host key.
    const Case cases[] = {
        {"from server_cfg.ini", "", udpLocalPort,
         " (the port is UDP_PLUGIN_ADDRESS's in " + serverConfig + ", unless \"ac.server.udp.local.port\" sets one; " +
             address},
        {"from the key", "ac.server.udp.local.port = " + std::to_string(configured) + "\n", configured,
         " (the port is \"ac.server.udp.local.port\"; " + address},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A writer of its own for each case, as each is a process of its own.
        VelmoraWriter caseWriter;
        config.reset();
        log.clear();
        // Held for this case only and released at the end of the iteration, before the next case
        // takes its own port.
        const HeldPort taken(SOCK_DGRAM, c.port);
        // The WebSocket port is free, so the UDP bind is the only thing that can fail.
        auto done = run(c.extra + "writer.http.port = " + std::to_string(freePort(SOCK_STREAM)) + "\n", caseWriter);
        const bool ended = done.wait_for(20s) == std::future_status::ready;
        if (!ended) {
            caseWriter.stop(); // so that the failure below does not wait for ever
        }
        ASSERT_TRUE(ended) << "the writer went on without its race-server link\n" << log.dump();
        // The same text appears in the exception and in the UDPInfoFetcher thread's error log
        // line.
        const std::string bound = "Cannot receive the race server's packets on UDP port " + std::to_string(c.port) +
                                  " of 127.0.0.1: Address already in use";
        try {
            done.get();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), bound + c.setBy + ". Shutting down...");
        }
        EXPECT_EQ(log.count(spdlog::level::err, "UDPInfoFetcher thread terminated due to exception. " + bound), 1U)
            << log.dump();
        // The thread's failure still goes through the ordered shutdown, which logs the end of all
        // threads once.
        EXPECT_EQ(log.count(spdlog::level::critical, "All threads terminated"), 1U);
        EXPECT_FALSE(caseWriter.running);
    }
}

// A TCP listener already holds the WebSocket port, so the server cannot listen. The message is
// printed to stdout and also thrown with the address and the keys behind it.
TEST_F(MainSequenceTest, AWebSocketPortThatCannotBeListenedOnEndsTheWriterInOrder)
{
    const std::uint16_t wsPort = freePort(SOCK_STREAM);
    const HeldPort taken(SOCK_STREAM, wsPort);
    // Capturing is switched on before the run, because the message is printed from the sequence's
    // thread.
    testing::internal::CaptureStdout();
    auto done = run("writer.http.port = " + std::to_string(wsPort) + "\n");
    const bool ready = done.wait_for(20s) == std::future_status::ready;
    // Collected before any ASSERT can return early; otherwise stdout capture would stay switched
    // on for later tests.
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ready) << log.dump();
    try {
        done.get();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        // The printed line, then what failed and the keys that set it.
        EXPECT_EQ(std::string(e.what()), "Failed to start Websocket server. Terminating... Cannot listen on 127.0.0.1:" +
                                             std::to_string(wsPort) +
                                             ": Address already in use (the port is \"writer.http.port\", 0 for the "
                                             "writer's UDP port; the address is \"writer.http.host\")");
    }
    EXPECT_NE(printed.find("Failed to start Websocket server. Terminating...\n"), std::string::npos) << printed;
    // The link threads had started; they are stopped and joined on the way out.
    EXPECT_EQ(log.count(spdlog::level::info, "Starting UDPInfoFetcher thread..."), 1U) << log.dump();
    EXPECT_FALSE(writer.running);
}

// The stored version is set to the first entry of dbVersionsList, so the writer looks for a
// migration file. The working directory has no data/migration, so the file check fails. The writer
// must refuse before any change and before starting any thread.
TEST_F(MainSequenceTest, MissingMigrationFileRefusesTheMigrationBeforeAnyChange)
{
    const std::string oldVersion = Velmora::DBMigration::dbVersionsList.front().toString();
    db.execute("UPDATE `schema_info` SET version = '" + oldVersion + "'");
    // A working directory without data/migration.
    const Velmora::TestSupport::ScopedCurrentPath cwd(dir.path());
    auto done = run("writer.http.port = 0\n");
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_THROW(done.get(), std::runtime_error);
    // Matched by substring, since the critical line holds the full path of the missing file and
    // ends with a target version not fixed here.
    EXPECT_EQ(log.countContaining(spdlog::level::critical, "/data/migration/velmora-" + oldVersion + "-to-"), 1U)
        << log.dump();
    EXPECT_EQ(log.count(spdlog::level::critical,
                        "Migration failed, Some DB Migration file is not present. No changes made to DB. Aborting "
                        "migration ..."),
              1U);
    EXPECT_EQ(log.count(spdlog::level::info, "Starting UDPInfoFetcher thread..."), 0U);
}

// While the stored version is empty, the writer waits and sends no request to the race server.
// Once the last version in dbVersionsList is stored, it goes on and opens the link.
TEST_F(MainSequenceTest, WaitsWhileTheSchemaVersionIsEmpty)
{
    db.execute("UPDATE `schema_info` SET version = ''");
    auto done = run("writer.http.port = 0\n");
    // One second with no request of any kind shows the writer is still waiting, not linking.
    ASSERT_TRUE(sim.waitForAnyRequest(1s) == std::nullopt);
    EXPECT_EQ(log.count(spdlog::level::info, "Waiting for migration to finish..."), 1U) << log.dump();
    db.execute("UPDATE `schema_info` SET version = '" + Velmora::DBMigration::dbVersionsList.back().toString() + "'");
    // Given 15 s, as the writer may only see the new version on a later poll of the schema table.
    ASSERT_TRUE(sim.waitForRequest(UDP::REALTIMEPOS_INTERVAL, 15s)) << log.dump();
    writer.stop();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    done.get();
}

} // namespace
