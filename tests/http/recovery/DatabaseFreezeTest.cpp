// A database that stops answering (its process stopped, as a hung server or a
// dropped network path looks to its clients) holds up only the requests that
// need it: pages, files and refusals are answered all along, and the requests
// that need it are answered 500 or 503 within the configured time-outs. This
// test runs a MariaDB server of its own so it can freeze it.
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Eventually.hpp"
#include "support/PrivateDatabaseServer.hpp"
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

// A server of the test's own with one lap that has telemetry, so /analysis
// (a database route) redirects to it.
class DatabaseFreezeTest : public testing::Test {
protected:
    DatabaseFreezeTest()
    {
        database.execute("INSERT INTO `lap_telemetry` (lap_id, telemetry) VALUES (42, REPEAT('x', 25))");
    }
    ~DatabaseFreezeTest() override { databaseServer.thaw(); }

    // The status of one request on a connection of its own, waiting at most `deadline`.
    std::future<unsigned> requestAsync(std::uint16_t port, const std::string& target,
                                       std::chrono::seconds deadline) const
    {
        return std::async(std::launch::async, [port, target, deadline] {
            return HttpClient(port, std::nullopt, deadline).request(target).status;
        });
    }

    TempDir folder;
    PrivateDatabaseServer databaseServer{folder.path() / "db"};
    TestDatabase database{databaseServer.settings(), true};
};

TEST_F(DatabaseFreezeTest, PagesFilesAndRefusalsAreAnsweredWhileEveryDatabaseThreadWaits)
{
    // Time-outs far beyond the test: the database thread waits until the thaw.
    ScopedHttpConfig config(&database, "app.server.db.read.timeout.s = 600\napp.server.db.connect.timeout.s = 600");
    RunningHttpServer::Options options;
    options.threads = 2;
    options.databaseThreads = 1;
    options.databaseQueuePerThread = 1;
    options.databaseQueueWait = 1s;
    RunningHttpServer server(options);
    ASSERT_EQ(HttpClient(server.port()).request("/analysis").header("Location"), "/analysis/lap/42");

    databaseServer.freeze();
    std::vector<std::future<unsigned>> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(requestAsync(server.port(), "/analysis", 300s));
    }
    // Each within the client's own deadline (10 s), though the database thread
    // is stuck and more requests wait for it than the two I/O threads.
    HttpClient client(server.port());
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(client.request("/index.html").status, 200u);
        EXPECT_EQ(client.request("/bestlap").status, 200u);
        EXPECT_EQ(client.request("/api/ac/event/x").status, 400u) << "checked before the database is needed";
        EXPECT_EQ(client.request("/events", "POST").status, 400u);
    }
    // One of the three holds the database thread; the others find the queue
    // full or wait there too long: 503, whichever came first.
    std::vector<unsigned> statuses(waiting.size(), 0);
    const auto collect = [&] {
        std::size_t unavailable = 0;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            if (waiting[i].valid() && waiting[i].wait_for(0s) == std::future_status::ready) {
                statuses[i] = waiting[i].get();
            }
            unavailable += statuses[i] == 503u ? 1 : 0;
        }
        return unavailable;
    };
    EXPECT_TRUE(eventually([&] { return collect() == 2; }, 60s));

    databaseServer.thaw();
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        if (waiting[i].valid()) {
            EXPECT_EQ(waiting[i].get(), 302u) << "the request that waited is answered once the database is back";
        }
    }
}

TEST_F(DatabaseFreezeTest, RequestsThatNeedTheDatabaseFailWithinItsTimeouts)
{
    ScopedHttpConfig config(&database, "app.server.db.read.timeout.s = 1\napp.server.db.connect.timeout.s = 1\n"
                                       "app.server.db.write.timeout.s = 1");
    RunningHttpServer::Options options;
    options.databaseThreads = 2;
    RunningHttpServer server(options);
    ASSERT_EQ(HttpClient(server.port()).request("/analysis").header("Location"), "/analysis/lap/42");

    databaseServer.freeze();
    // Over connections the database threads hold, and new ones they open:
    // each gives up after its second, far within the client's 30 s.
    HttpClient client(server.port(), std::nullopt, 30s);
    for (int i = 0; i < 4; ++i) {
        const unsigned status = client.request("/analysis").status;
        EXPECT_TRUE(status == 500u || status == 503u) << status;
    }
    EXPECT_EQ(client.request("/index.html").status, 200u);

    databaseServer.thaw();
    ASSERT_TRUE(eventually([&] { return client.request("/analysis").status == 302u; }, 60s));
}

} // namespace
