// A read whose database connection is lost (killed, or its cluster node gone)
// is run once more over a new connection before the request fails, so the
// client gets its answer; when the rerun fails too, or the database stays
// away, the request gets its error answer within the client's deadline.
//
// A read that a cluster node refuses for now (1047: cut off from the others,
// until the proxy in front of it takes it out) is run again with back-off over
// new connections until the read time-out has passed: a refusal shorter than
// that is not seen by the client, a longer one is answered with the error once
// the time-out is spent.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/CommitCutProxy.hpp"
#include "support/Eventually.hpp"
#include "support/LogCapture.hpp"
#include "support/TestDatabase.hpp"
#include "support/http/HttpClient.hpp"
#include "support/http/RouteTestSupport.hpp"
#include "support/http/RunningHttpServer.hpp"

namespace {

using namespace std::chrono_literals;
using Velmora::TestSupport::CommitCutProxy;
using Velmora::TestSupport::eventually;
using Velmora::TestSupport::HttpClient;
using Velmora::TestSupport::LogCapture;
using Velmora::TestSupport::RunningHttpServer;
using Velmora::TestSupport::ScopedHttpConfig;
using Velmora::TestSupport::TestDatabase;
using Velmora::TestSupport::testServerSettings;

TEST(LostConnectionTest, AReadIsRunOnceMoreOverANewConnection)
{
    // The web server reaches the database through a proxy that cuts its
    // connection at the read of /analysis.
    CommitCutProxy proxy(testServerSettings());
    TestDatabase database(proxy.settings(), true);
    database.execute("INSERT INTO `lap_telemetry` (lap_id, telemetry) VALUES (42, REPEAT('x', 25))");
    ScopedHttpConfig config(&database);
    LogCapture log;
    RunningHttpServer::Options options;
    options.databaseThreads = 1;
    RunningHttpServer server(options);
    // Far beyond the connection's time-outs (5 s to connect, 10 s to read).
    HttpClient client(server.port(), std::nullopt, 60s);
    const auto newestLap = [&] { return client.request("/analysis").header("Location") == "/analysis/lap/42"; };
    ASSERT_TRUE(newestLap());

    struct Case {
        const char* label;
        int cuts;
        bool databaseGone;
        unsigned status;
    };
    for (const Case& c : {Case{"the connection is cut once: the read runs again", 1, false, 302u},
                          Case{"the rerun is cut too: the request fails", 2, false, 500u},
                          Case{"the database stays away", 1, true, 500u}}) {
        SCOPED_TRACE(c.label);
        const int cutsBefore = proxy.cuts();
        proxy.refuseConnections(c.databaseGone);
        proxy.cutQueries("lap_telemetry", c.cuts);
        const auto answer = client.request("/analysis");
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 302u) {
            EXPECT_EQ(answer.header("Location"), "/analysis/lap/42");
        }
        EXPECT_EQ(proxy.cuts() - cutsBefore, c.cuts);

        proxy.refuseConnections(false);
        EXPECT_TRUE(eventually(newestLap, 30s)) << "the next read finds the database again";
    }
    EXPECT_GE(log.countContaining(spdlog::level::info, "Reconnected to the database after 1 attempt(s)"), 2u)
        << log.dump();
    EXPECT_EQ(log.countContaining(spdlog::level::warn, "shutting down"), 0u) << log.dump();
}

TEST(NodeRefusalTest, AReadWaitsOutARefusalForNowUntilItsReadTimeout)
{
    // The web server reaches the database through a proxy that answers its
    // statements with 1047 for as long as a case says.
    CommitCutProxy proxy(testServerSettings());
    TestDatabase database(proxy.settings(), true);
    constexpr auto readTimeout = 4s;
    ScopedHttpConfig config(&database, "app.server.db.read.timeout.s = 4");
    LogCapture log;
    RunningHttpServer::Options options;
    options.databaseThreads = 1;
    RunningHttpServer server(options);
    // Far beyond the time-outs, so only the server decides when to answer.
    HttpClient client(server.port(), std::nullopt, 120s);
    ASSERT_EQ(client.request("/api/ac/cars").status, 200u);

    struct Case {
        const char* label;
        std::chrono::milliseconds refusal;
        unsigned status;
    };
    for (const Case& c : {Case{"refused for a fraction of the time-out: answered", 600ms, 200u},
                          Case{"refused beyond the time-out: the error, once it is spent", 600s, 500u}}) {
        SCOPED_TRACE(c.label);
        const int refusalsBefore = proxy.refusals();
        proxy.refuseStatementsFor(c.refusal);
        const auto asked = std::chrono::steady_clock::now();
        const unsigned status = client.request("/api/ac/cars").status;
        const auto took = std::chrono::steady_clock::now() - asked;
        proxy.refuseStatementsFor(0ms);

        EXPECT_EQ(status, c.status);
        EXPECT_GE(proxy.refusals() - refusalsBefore, 2) << "run again after the first refusal";
        if (c.status == 500u) {
            // Not before the time-out is spent, and not long after it (each
            // try is quick: the proxy answers at once).
            EXPECT_GE(took, readTimeout - 100ms);
            EXPECT_LE(took, readTimeout + 30s);
        }
        EXPECT_EQ(client.request("/api/ac/cars").status, 200u) << "the next read finds the database again";
    }
    EXPECT_GE(log.countContaining(spdlog::level::warn, "The database refused the transaction for now"), 1u)
        << log.dump();
}

} // namespace
