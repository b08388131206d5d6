// The limits of a public server with its real 30 s request deadline: 2,000
// idle connections and a client that sends one byte a second hold no thread
// and no request slot, while a normal client is served throughout; at the
// deadline all of them are closed.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "support/Eventually.hpp"
#include "support/LogCapture.hpp"
#include "support/http/HttpClient.hpp"
#include "support/http/RouteTestSupport.hpp"
#include "support/http/RunningHttpServer.hpp"
#include "util/LogRateLimiter.hpp"

namespace {

using namespace std::chrono_literals;
using tcp = boost::asio::ip::tcp;
using Velmora::HTTP::VelmoraHttp;
using Velmora::TestSupport::eventually;
using Velmora::TestSupport::HttpClient;
using Velmora::TestSupport::LogCapture;
using Velmora::TestSupport::RunningHttpServer;
using Velmora::TestSupport::ScopedHttpConfig;

constexpr int IDLE_CONNECTIONS = 2000;

// Both ends of every connection live in this process; false when the hard
// limit does not allow that many descriptors.
bool allowDescriptors(rlim_t wanted)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur >= wanted) {
        return true;
    }
    if (limit.rlim_max < wanted) {
        return false;
    }
    limit.rlim_cur = wanted;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// True when the server closes `socket` (the read ends) within `limit`.
bool closedByServerWithin(tcp::socket& socket, std::chrono::seconds limit)
{
    const timeval timeout{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char byte = 0;
    boost::system::error_code ec;
    socket.read_some(boost::asio::buffer(&byte, 1), ec);
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
}

TEST(ConnectionLimitsTest, IdleAndSlowClientsDoNotStopOthersAndEndAtTheDeadline)
{
    if (!allowDescriptors(2 * IDLE_CONNECTIONS + 512)) {
        GTEST_SKIP() << "the descriptor limit (ulimit -Hn) is below " << 2 * IDLE_CONNECTIONS + 512;
    }
    ScopedHttpConfig config;
    LogCapture log;
    RunningHttpServer server;
    const tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), server.port());

    boost::asio::io_context io;
    std::vector<std::unique_ptr<tcp::socket>> idle;
    for (int i = 0; i < IDLE_CONNECTIONS; ++i) {
        idle.push_back(std::make_unique<tcp::socket>(io));
        idle.back()->connect(endpoint);
    }
    const auto opened = std::chrono::steady_clock::now();

    std::atomic<bool> slowClosed{false};
    std::atomic<int> slowSent{0};
    std::thread slow([&] {
        const std::string request =
            "GET /bestlap HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(40, 's') + "\r\n\r\n";
        boost::asio::io_context slowIo;
        tcp::socket socket(slowIo);
        socket.connect(endpoint);
        for (const char c : request) {
            boost::system::error_code ec;
            boost::asio::write(socket, boost::asio::buffer(&c, 1), ec);
            if (ec) {
                slowClosed = true;
                return;
            }
            ++slowSent;
            std::this_thread::sleep_for(1s);
        }
    });

    // A normal client is served promptly all along.
    HttpClient normal(server.port(), std::nullopt, 5s);
    while (std::chrono::steady_clock::now() - opened < 25s) {
        EXPECT_EQ(normal.request("/bestlap").status, 200u);
        EXPECT_EQ(HttpClient(server.port(), std::nullopt, 5s).request("/driver").status, 200u);
        std::this_thread::sleep_for(500ms);
    }

    // At the deadline every silent connection and the slow one are closed.
    int closed = 0;
    for (const auto& socket : idle) {
        closed += closedByServerWithin(*socket, 40s) ? 1 : 0;
    }
    EXPECT_EQ(closed, IDLE_CONNECTIONS);
    slow.join();
    // One time-out line each would flood the log: a few in full, then a count.
    EXPECT_LE(log.count(spdlog::level::warn, "Connection timedout to client: 127.0.0.1"), 5u);
    EXPECT_TRUE(slowClosed);
    EXPECT_LT(slowSent, 40) << "the slow request was never allowed to finish";
    EXPECT_GE(std::chrono::steady_clock::now() - opened, VelmoraHttp::REQUEST_TIMEOUT - 1s);
    EXPECT_EQ(HttpClient(server.port()).request("/bestlap").status, 200u);
}

// Near the limit the server keeps serving: each new connection closes the
// one that has waited longest for a request. The lines about connections
// stay a few a minute however many come.
TEST(ConnectionLimitsTest, AtTheConnectionLimitTheLongestIdleConnectionMakesRoom)
{
    ScopedHttpConfig config;
    LogCapture log;
    RunningHttpServer::Options options;
    options.connectionLimit = 8;
    RunningHttpServer server(options);
    const tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), server.port());

    boost::asio::io_context io;
    std::vector<std::unique_ptr<tcp::socket>> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(std::make_unique<tcp::socket>(io));
        idle.back()->connect(endpoint);
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(HttpClient(server.port()).request("/bestlap").status, 200u) << i;
    }
    EXPECT_TRUE(closedByServerWithin(*idle.front(), 20s)) << "the oldest idle connection made room";
    EXPECT_TRUE(eventually([&] {
        return log.countContaining(spdlog::level::info, "Closing idle connection to 127.0.0.1") >= 1;
    })) << log.dump();
    EXPECT_LE(log.countContaining(spdlog::level::info, "New connection from: "),
              Velmora::Util::LogRateLimiter::DEFAULT_LINES_PER_WINDOW)
        << log.dump();
}

} // namespace
