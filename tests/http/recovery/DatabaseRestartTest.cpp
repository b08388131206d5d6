// The web server recovers by itself after its database restarts. This test
// runs a MariaDB server of its own (scripts/db in a folder of the test, on a
// fixed port) so it can stop and start it without disturbing other tests.
#include <sys/socket.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/Eventually.hpp"
#include "support/FreePort.hpp"
#include "support/ScopedCurrentPath.hpp"
#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"
#include "support/http/HttpClient.hpp"
#include "support/http/RouteTestSupport.hpp"
#include "support/http/RunningHttpServer.hpp"

namespace {

using namespace std::chrono_literals;
using Velmora::TestSupport::eventually;
using Velmora::TestSupport::HttpClient;
using Velmora::TestSupport::RunningHttpServer;
using Velmora::TestSupport::ScopedHttpConfig;
using Velmora::TestSupport::TempDir;
using Velmora::TestSupport::TestDatabase;

// A private MariaDB server in a temporary folder; while it lives, this
// process's VELMORA_TEST_DB_* settings name it, so TestDatabase uses it.
class OwnDatabaseServer {
public:
    OwnDatabaseServer() : port(Velmora::TestSupport::freePort(SOCK_STREAM))
    {
        const std::string exports = command("start");
        const std::regex line(R"(export (VELMORA_TEST_DB_\w+)=(\S*))");
        for (std::sregex_iterator it(exports.begin(), exports.end(), line), end; it != end; ++it) {
            ::setenv((*it)[1].str().c_str(), (*it)[2].str().c_str(), 1);
        }
        if (std::getenv("VELMORA_TEST_DB_PASSWORD") == nullptr) {
            throw std::runtime_error("scripts/db start printed no settings: " + exports);
        }
    }
    ~OwnDatabaseServer()
    {
        try {
            command("stop");
        } catch (...) {
        }
    }
    OwnDatabaseServer(const OwnDatabaseServer&) = delete;
    OwnDatabaseServer& operator=(const OwnDatabaseServer&) = delete;

    void stop() { command("stop"); }
    void start() { command("start"); }

private:
    // Runs scripts/db with this server's folder and port; its standard output.
    std::string command(const std::string& action) const
    {
        const std::string line =
            "VELMORA_DB_DIR='" + folder.path().string() + "' VELMORA_DB_PORT=" + std::to_string(port) + " '" +
            (Velmora::TestSupport::sourceDir() / "scripts/db").string() + "' " + action + " 2>/dev/null";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(line.c_str(), "r"), ::pclose);
        if (!pipe) {
            throw std::runtime_error("cannot run scripts/db");
        }
        std::string out;
        std::array<char, 512> chunk{};
        while (std::fgets(chunk.data(), chunk.size(), pipe.get()) != nullptr) {
            out += chunk.data();
        }
        if (::pclose(pipe.release()) != 0) {
            throw std::runtime_error("scripts/db " + action + " failed");
        }
        return out;
    }

    TempDir folder;
    std::uint16_t port;
};

TEST(DatabaseRestartTest, RequestsSucceedAgainOnceTheDatabaseIsBack)
{
    OwnDatabaseServer databaseServer;
    TestDatabase database;
    database.execute("INSERT INTO `lap_telemetry` (lap_id, telemetry) VALUES (42, 'x')");
    ScopedHttpConfig config(&database);
    RunningHttpServer server;
    HttpClient client(server.port(), std::nullopt, 30s);
    const auto newestLap = [&] { return client.request("/analysis").header("Location") == "/analysis/lap/42"; };

    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(newestLap());
    }

    databaseServer.stop();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(client.request("/analysis").status, 500u);
    }
    EXPECT_EQ(client.request("/bestlap").status, 200u) << "files need no database";

    databaseServer.start();
    // The request that finds a connection broken may fail; later ones succeed
    // on every I/O thread, over new connections as well as the old one.
    ASSERT_TRUE(eventually(newestLap, 30s));
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(newestLap());
        EXPECT_EQ(HttpClient(server.port()).request("/analysis").header("Location"), "/analysis/lap/42");
    }
}

} // namespace
