// The web server recovers by itself after its database restarts. This test
// runs a MariaDB server of its own so it can stop and start it without
// disturbing other tests.
#include <string>

#include <gtest/gtest.h>

#include "support/Eventually.hpp"
#include "support/PrivateDatabaseServer.hpp"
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
using Velmora::TestSupport::PrivateDatabaseServer;
using Velmora::TestSupport::RunningHttpServer;
using Velmora::TestSupport::ScopedHttpConfig;
using Velmora::TestSupport::TempDir;
using Velmora::TestSupport::TestDatabase;

TEST(DatabaseRestartTest, RequestsSucceedAgainOnceTheDatabaseIsBack)
{
    TempDir folder;
    PrivateDatabaseServer databaseServer{folder.path() / "db"};
    TestDatabase database{databaseServer.settings(), true};
    database.execute("INSERT INTO `lap_telemetry` (lap_id, telemetry) VALUES (42, REPEAT('x', 25))");
    ScopedHttpConfig config(&database);
    RunningHttpServer server;
    HttpClient client(server.port(), std::nullopt, 30s);
    const auto newestLap = [&] { return client.request("/analysis").header("Location") == "/analysis/lap/42"; };

    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(newestLap());
    }

    databaseServer.pause();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(client.request("/analysis").status, 500u);
    }
    EXPECT_EQ(client.request("/bestlap").status, 200u) << "files need no database";

    databaseServer.resume();
    // The request that finds a connection broken may fail; later ones succeed
    // on every I/O thread, over new connections as well as the old one.
    ASSERT_TRUE(eventually(newestLap, 30s));
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(newestLap());
        EXPECT_EQ(HttpClient(server.port()).request("/analysis").header("Location"), "/analysis/lap/42");
    }
}

} // namespace
