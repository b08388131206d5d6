/*
 * End-to-end tests of the HTTP server, run against a real server listening on loopback TCP within
 * this process. HttpServerTest holds the configuration and log capture, and PlainServerTest adds a
 * running server declared after them, so the server is built last and destroyed first. Tests send
 * requests through HttpClient, as raw bytes, or over a bare boost socket. They check status, body,
 * headers and connection state, then match the captured log lines. The helpers page and rawRequest
 * build expected bodies and hand-framed requests. DescriptorsRunOut and statusLine serve the
 * accept-failure test, where no new client descriptor can be made.
 */
#include "VelmoraHttp.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "Router.hpp"
#include "support/Eventually.hpp"
#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"
#include "support/http/HttpClient.hpp"
#include "support/http/RouteTestSupport.hpp"
#include "support/http/RunningHttpServer.hpp"
#include "util/TextUtil.hpp"

namespace {

using namespace std::chrono_literals;
using Velmora::HTTP::Router;
using Velmora::HTTP::VelmoraHttp;
using Velmora::TestSupport::ClientResponse;
using Velmora::TestSupport::eventually;
using Velmora::TestSupport::HttpClient;
using Velmora::TestSupport::LogCapture;
using Velmora::TestSupport::readFile;
using Velmora::TestSupport::RunningHttpServer;
using Velmora::TestSupport::ScopedHttpConfig;
using Velmora::TestSupport::standInDocumentRoot;

std::string page(const std::string& name)
{
    return readFile(standInDocumentRoot() / name);
}

// Each line in `extra` must end in CRLF, and the trailing CRLF ends the header. For example,
// rawRequest("/bestlap") is 4 + 8 + 11 + 17 + 2 = 42 bytes.
std::string rawRequest(const std::string& target, const std::string& extra = "")
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// While it lives, this process can make no new descriptor: its soft
// open-file limit is lowered to the lowest free descriptor number, and put
// back at the end.
class DescriptorsRunOut {
public:
    DescriptorsRunOut()
    {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        // open returns the lowest unused descriptor number, so opening and closing /dev/null finds
        // that number without keeping it.
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (lowestFree < 0) {
            throw std::runtime_error("cannot open /dev/null");
        }
        ::close(lowestFree);
        rlimit lowered = saved_;
        // With the soft limit equal to the lowest free number, every free number is at or above
        // the limit. Any open, socket or accept in the process then fails with "Too many open
        // files".
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
        if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) {
            throw std::runtime_error("cannot lower the open-file limit");
        }
    }
    // Puts back the limit saved by the constructor, so the process can make descriptors again once
    // the object's scope ends.
    ~DescriptorsRunOut() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    // Copying is refused so that exactly one object restores the saved limit.
    DescriptorsRunOut(const DescriptorsRunOut&) = delete;
    DescriptorsRunOut& operator=(const DescriptorsRunOut&) = delete;

private:
    // The limit in force before lowering, read by getrlimit in the constructor.
    rlimit saved_{};
};

// The status line the server answers on `socket` with, waiting at most `limit`.
std::string statusLine(boost::asio::ip::tcp::socket& socket, std::chrono::seconds limit)
{
    // SO_RCVTIMEO makes a blocking read_some fail after `limit` instead of waiting for ever. That
    // failure comes back as "no answer: …" and shows in the failed expectation.
    const timeval timeout{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string received;
    std::array<char, 512> chunk{};
    boost::system::error_code ec;
    // Bytes are gathered until the first CRLF. Anything after it, such as headers and body, is
    // dropped.
    while (received.find("\r\n") == std::string::npos) {
        const std::size_t n = socket.read_some(boost::asio::buffer(chunk), ec);
        if (ec) {
            return "no answer: " + ec.message();
        }
        received.append(chunk.data(), n);
    }
    return received.substr(0, received.find("\r\n"));
}

// Configuration and log capture outlive the server, whose threads use both.
class HttpServerTest : public testing::Test {
protected:
    // Each test counts its own error lines (see Router::errorLines).
    void SetUp() override { Velmora::HTTP::Router::errorLines().flushAll(); }

    ScopedHttpConfig config;
    LogCapture log;
};

class PlainServerTest : public HttpServerTest {
protected:
    // Declared after the base class's configuration and log capture, so those exist before the
    // server's threads start and outlive them.
    RunningHttpServer server;
};

TEST_F(PlainServerTest, KeepAliveServesRequestsOneAfterAnotherOnOneConnection)
{
    // All three requests go over this one client. A single "New connection" line below shows that
    // the connection was reused rather than reopened.
    HttpClient client(server.port());
    for (const std::string name : {"bestlap", "driver", "bestlap"}) {
        const ClientResponse response = client.request("/" + name);
        EXPECT_EQ(response.status, 200u) << name;
        EXPECT_EQ(response.body, page(name + ".html"));
        EXPECT_TRUE(response.keepAlive);
        EXPECT_EQ(response.header("Server"), "boost-beast");
    }
    EXPECT_TRUE(log.contains("New connection from: 127.0.0.1"));
    EXPECT_EQ(log.countContaining(spdlog::level::info, "New connection from: "), 1u) << log.dump();
}

TEST_F(PlainServerTest, ConnectionCloseAndHttp10AreAnsweredThenClosed)
{
    HttpClient closing(server.port());
    // An explicit Connection: close asks the server to end the connection after this answer.
    closing.send("/driver", "GET", {{"Connection", "close"}});
    ClientResponse response = closing.read();
    EXPECT_EQ(response.status, 200u);
    EXPECT_FALSE(response.keepAlive);
    EXPECT_TRUE(closing.waitClosedByServer());

    HttpClient old(server.port());
    // An HTTP/1.0 request with no keep-alive field; the server answers in 1.0 and then closes.
    old.send("/missing.html", "GET", {}, 10);
    response = old.read();
    EXPECT_EQ(response.status, 404u);
    EXPECT_EQ(response.version, 10u);
    EXPECT_TRUE(old.waitClosedByServer());
    // One close line is expected per connection, two in all. Polling allows for the log line
    // arriving after the client has seen the close.
    EXPECT_TRUE(eventually([&] {
        return log.count(spdlog::level::info, "Closing session connection to: 127.0.0.1") == 2;
    })) << log.dump();
}

TEST_F(PlainServerTest, PipelinedRequestsAreAnsweredInOrder)
{
    HttpClient client(server.port());
    // All four requests go out in one write, so the server must split them itself and answer in
    // order. The last target only shows that a method word inside a path is just a path.
    client.sendRaw(rawRequest("/live.html") + rawRequest("/missing") + rawRequest("/ac/event/3/result") +
                   rawRequest("/POST-is-fine-as-a-name"));
    EXPECT_EQ(client.read().body, page("live.html"));
    EXPECT_EQ(client.read().status, 404u);
    EXPECT_EQ(client.read().body, page("result.html"));
    EXPECT_EQ(client.read().status, 404u);
    // A fresh request after the pipeline proves the connection is still in step.
    EXPECT_EQ(client.request("/bestlap").status, 200u);
}

TEST_F(PlainServerTest, HeadAnswersCarryNoBodyAndTheConnectionGoesOn)
{
    HttpClient client(server.port());
    for (const std::string target : {"/bestlap", "/missing.html", "/ac/event/x/live", "/app.js"}) {
        // Each HEAD is followed by a GET of the same target. Status, Content-Length and
        // Content-Type must match what the GET actually delivers.
        client.send(target, "HEAD");
        const ClientResponse head = client.read(true);
        client.send(target, "GET");
        const ClientResponse get = client.read();
        EXPECT_EQ(head.status, get.status) << target;
        EXPECT_EQ(head.header("Content-Length"), std::to_string(get.body.size())) << target;
        EXPECT_EQ(head.header("Content-Type"), get.header("Content-Type")) << target;
    }
    // Only what was announced arrived: the next answer parses.
    EXPECT_EQ(client.request("/driver").body, page("driver.html"));
}

TEST_F(PlainServerTest, NotModifiedAndGzipSiblingOverTheWire)
{
    HttpClient client(server.port());
    const ClientResponse first = client.request("/app.js");
    ASSERT_EQ(first.status, 200u);
    EXPECT_EQ(first.body, page("app.js"));
    EXPECT_FALSE(first.hasHeader("Content-Encoding"));

    // Echoing the first answer's Last-Modified turns the same request into a conditional one.
    const ClientResponse again =
        client.request("/app.js", "GET", {{"If-Modified-Since", first.header("Last-Modified")}});
    EXPECT_EQ(again.status, 304u);
    EXPECT_TRUE(again.body.empty());
    // The 304 answer carries no Server field, unlike the 200 answers.
    EXPECT_FALSE(again.hasHeader("Server"));

    // With gzip accepted, the precompressed app.js.gz file is sent. Its Content-Type is still that
    // of app.js.
    const ClientResponse gz = client.request("/app.js", "GET", {{"Accept-Encoding", "gzip, deflate"}});
    EXPECT_EQ(gz.header("Content-Encoding"), "gzip");
    EXPECT_EQ(gz.body, page("app.js.gz"));
    EXPECT_EQ(gz.header("Content-Type"), "application/javascript");
}

TEST_F(PlainServerTest, RefusalsAreBadRequestsOnAnOpenConnection)
{
    HttpClient client(server.port());
    // All of these go over one connection. The POST's three-byte body must be consumed by its
    // framing; if it were not, the next request would be misread.
    const std::vector<std::string> refused = {
        "POST /events HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc",
        "DELETE / HTTP/1.1\r\nHost: x\r\n\r\n",
        "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET //etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /docs/../index.html HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /x?y=.. HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET http://127.0.0.1/index.html HTTP/1.1\r\nHost: x\r\n\r\n",
    };
    for (const std::string& request : refused) {
        client.sendRaw(request);
        const ClientResponse response = client.read();
        EXPECT_EQ(response.status, 400u) << request;
        EXPECT_EQ(response.body, R"({"error":"bad_request"})") << request;
    }
}

// Every route, with a numeric value, a non-numeric one and one beyond 64
// bits in each capture. Routes still waiting for their handler answer 404;
// the pages check their values.
TEST_F(PlainServerTest, EveryRouteAnswersItsCaptureTable)
{
    // Expected status for a capture value of "12", of "x1", and of a 20-digit number.
    struct Expected {
        unsigned numeric, text, huge;
    };
    const std::map<Router::Handler, Expected> pages = {
        {&Router::getLiveLeaderboardPage, {200, 400, 200}}, {&Router::getResultPage, {200, 400, 200}},
        {&Router::getAnalysisPage, {200, 400, 200}},        {&Router::getCompareAnalysisPage, {200, 400, 200}},
        {&Router::getStaticImage, {404, 404, 404}},
    };
    // Replaces every `{…}` capture with `value`, one at a time from the left. For example,
    // "/a/{id}/b/{n}" becomes "/a/12/b/12".
    const auto fill = [](std::string pattern, const std::string& value) {
        for (auto open = pattern.find('{'); open != std::string::npos; open = pattern.find('{')) {
            pattern.replace(open, pattern.find('}', open) - open + 1, value);
        }
        return pattern;
    };
    HttpClient client(server.port());
    std::size_t checked = 0;
    // Routes without a capture have no table to check.
    for (const auto& [pattern, handler, needsDatabase] : Router::getInstance().routes()) {
        if (pattern.find('{') == std::string::npos) {
            continue;
        }
        // Only handlers listed in `pages` are checked here.
        const auto known = pages.find(handler);
        if (known == pages.end()) {
            continue; // an API or image route, tested with its handler
        }
        const Expected expected = known->second;
        EXPECT_EQ(client.request(fill(pattern, "12")).status, expected.numeric) << pattern;
        EXPECT_EQ(client.request(fill(pattern, "x1")).status, expected.text) << pattern;
        EXPECT_EQ(client.request(fill(pattern, "99999999999999999999")).status, expected.huge) << pattern;
        ++checked;
    }
    // Guards against the loop passing without checking anything, for instance if no route matched
    // the map.
    EXPECT_GE(checked, 5u);
}

TEST_F(PlainServerTest, FailingHandlerGetsServerErrorAndTheConnectionGoesOn)
{
    HttpClient client(server.port());
    // This handler fails for this target; the answer is a 500 with a JSON body, and keep-alive
    // stays on.
    const ClientResponse failed = client.request("/analysis");
    EXPECT_EQ(failed.status, 500u);
    EXPECT_EQ(failed.body, R"({"error":"server_error"})");
    EXPECT_TRUE(failed.keepAlive);
    EXPECT_EQ(client.request("/bestlap").status, 200u);
    // Exactly one error line names the failed target.
    EXPECT_EQ(log.countContaining(spdlog::level::err, "Failed to process request /analysis: "), 1u);
}

TEST_F(PlainServerTest, UnreadableRequestsAreAnsweredThenTheConnectionCloses)
{
    struct Case {
        std::string request;
        unsigned status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {rawRequest("/bestlap", "X-Fill: " + std::string(8200, 'a') + "\r\n"), 431,
         R"({"error":"request_header_fields_too_large"})"},
        {"GET /bestlap HTTP/1.1\r\nHost: x\r\nContent-Length: 1048577\r\n\r\n" + std::string(4096, 'b'), 413,
         R"({"error":"payload_too_large"})"},
        {"GET /bestlap HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n100001\r\n" +
             std::string(2000000, 'c'),
         413, R"({"error":"payload_too_large"})"},
        {"GARBAGE\r\n\r\n", 400, R"({"error":"bad_request"})"},
        {"GET /bestlap HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n", 400, R"({"error":"bad_request"})"},
        {"GET /bestlap HTTP/1.1\r\nBad Header\r\n\r\n", 400, R"({"error":"bad_request"})"},
    };
    for (const Case& c : cases) {
        // A new client per case, because each refusal closes its connection.
        HttpClient client(server.port());
        try {
            client.sendRaw(c.request);
        } catch (const std::exception&) {
            // The server may stop reading before everything was written; its answer still comes.
        }
        const ClientResponse response = client.read();
        EXPECT_EQ(response.status, c.status) << c.request.substr(0, 40);
        EXPECT_EQ(response.body, c.body) << c.request.substr(0, 40);
        // The refusal says Connection: close, and the client must then see the server close its
        // end.
        EXPECT_EQ(response.header("Connection"), "close") << c.request.substr(0, 40);
        EXPECT_FALSE(response.keepAlive);
        EXPECT_TRUE(client.waitClosedByServer()) << c.request.substr(0, 40);
    }
    // Just within the limits: answered.
    HttpClient client(server.port());
    const std::string head = rawRequest("/bestlap");
    // The 10 bytes subtracted are "X-Fill: " plus its CRLF. That gives 40 + 8 + 8,140 + 2 + 2 =
    // 8,192 bytes of header in all.
    client.sendRaw(rawRequest("/bestlap", "X-Fill: " + std::string(8192 - head.size() - 10, 'a') + "\r\n"));
    EXPECT_EQ(client.read().status, 200u);
    // A body of exactly 1,048,576 bytes is accepted on the same connection.
    client.sendRaw("GET /bestlap HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n" + std::string(1048576, 'b'));
    EXPECT_EQ(client.read().status, 200u);
    // The 431 and 413 refusals above are logged with the word "limit".
    EXPECT_GE(log.countContaining(spdlog::level::err, "limit"), 2u) << log.dump();
}

// A request framed by a Transfer-Encoding this server cannot read is refused
// and the connection closed: a proxy in front may frame it otherwise, so
// what follows it on the connection is never taken for a request of its own.
// HTTP/1.0 knows no transfer coding at all, so there even chunked is refused,
// however much the client asks to keep the connection.
TEST_F(PlainServerTest, TransferCodingsOtherThanChunkedAreRefusedAndWhatFollowsIsNeverRead)
{
    const std::string chunkedBody = "5\r\nhello\r\n0\r\n\r\n";
    const std::string following = "GET /driver?following HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string notImplemented = R"({"error":"not_implemented"})";
    const std::string badRequest = R"({"error":"bad_request"})";
    const std::string keptAlive = "Connection: keep-alive\r\n";
    struct Case {
        std::string name;
        std::string fields;
        std::string body;
        unsigned status;
        std::string answer;
        // The HTTP version written as major × 10 + minor: 11 means 1.1 and 10 means 1.0. The
        // request line is built from it, and the answer's version must equal it.
        unsigned version = 11;
    };
    // The log lines checked below come first: a few refusals a minute are logged in full.
    const std::vector<Case> cases = {
        {"unknown coding", "Transfer-Encoding: xchunked\r\n", "", 501, notImplemented},
        {"HTTP/1.0 unknown coding", keptAlive + "Transfer-Encoding: gzip\r\n", "", 400, badRequest, 10},
        {"unknown coding before chunked", "Transfer-Encoding: gzip, chunked\r\n", chunkedBody, 501, notImplemented},
        {"chunked before an unknown coding", "Transfer-Encoding: chunked, gzip\r\n", chunkedBody, 501,
         notImplemented},
        {"identity", "Transfer-Encoding: identity\r\n", "", 501, notImplemented},
        {"codings in two fields", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", chunkedBody, 501,
         notImplemented},
        {"chunked twice", "Transfer-Encoding: chunked, chunked\r\n", chunkedBody, 400, badRequest},
        {"no coding", "Transfer-Encoding: ,\r\n", "", 400, badRequest},
        {"HTTP/1.0 chunked", keptAlive + "Transfer-Encoding: chunked\r\n", chunkedBody, 400, badRequest, 10},
        {"HTTP/1.0 chunked in capitals", keptAlive + "Transfer-Encoding: CHUNKED\r\n", chunkedBody, 400,
         badRequest, 10},
    };
    for (const Case& c : cases) {
        HttpClient client(server.port());
        client.sendRaw("GET /bestlap HTTP/" + std::to_string(c.version / 10) + "." + std::to_string(c.version % 10) +
                       "\r\nHost: x\r\n" + c.fields + "\r\n" + c.body + following);
        const ClientResponse response = client.read();
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_EQ(response.body, c.answer) << c.name;
        EXPECT_EQ(response.version, c.version) << c.name;
        EXPECT_FALSE(response.keepAlive) << c.name;
        // HTTP/1.1 answers state Connection: close. HTTP/1.0 answers carry no Connection field,
        // since closing is already the 1.0 default.
        EXPECT_EQ(response.header("Connection"), c.version == 11 ? "close" : "") << c.name;
        EXPECT_TRUE(client.waitClosedByServer()) << c.name;
    }
    EXPECT_EQ(log.countContaining(spdlog::level::debug, "following"), 0u) << log.dump();
    // The exact refusal text, logged once: it names the coding and the status.
    EXPECT_EQ(log.count(spdlog::level::err, "Request /bestlap refused with 501: its Transfer-Encoding \"xchunked\" "
                                            "names a transfer coding this server does not decode"),
              1u)
        << log.dump();
    EXPECT_EQ(log.count(spdlog::level::err, "Request /bestlap refused with 400: its Transfer-Encoding \"gzip\" "
                                            "is not allowed in a request before HTTP/1.1"),
              1u)
        << log.dump();

    // Chunked alone, in any letter case, frames the body it is read by: the
    // request after it is the next request.
    for (const std::string coding : {"chunked", "Chunked"}) {
        HttpClient client(server.port());
        // An accepted chunked body must be consumed exactly, so the request after it is answered
        // as the second response.
        client.sendRaw("GET /bestlap HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " + coding + "\r\n\r\n" +
                       chunkedBody + following);
        EXPECT_EQ(client.read().body, page("bestlap.html")) << coding;
        EXPECT_EQ(client.read().body, page("driver.html")) << coding;
    }
}

// A request refused for its Transfer-Encoding is refused from its header: a
// client that sends the header and then waits (an HTTP/1.0 client frames no
// body by chunks, so none may ever come) gets its answer at once, not when
// the read time-out ends the connection.
TEST_F(PlainServerTest, ARefusedTransferCodingIsAnsweredWithoutWaitingForABody)
{
    struct Case {
        std::string name;
        unsigned version;
        std::string codings;
        unsigned status;
    };
    const std::vector<Case> cases = {
        {"HTTP/1.0 chunked", 10, "chunked", 400},
        {"unknown coding before chunked", 11, "gzip, chunked", 501},
        {"chunked twice", 11, "chunked, chunked", 400},
    };
    for (const Case& c : cases) {
        // Well within the server's read time-out (30 s): only an answer to the header arrives in time.
        HttpClient client(server.port(), std::nullopt, 10s);
        client.sendRaw("GET /bestlap HTTP/" + std::to_string(c.version / 10) + "." + std::to_string(c.version % 10) +
                       "\r\nHost: x\r\nConnection: keep-alive\r\nTransfer-Encoding: " + c.codings + "\r\n\r\n");
        ClientResponse response;
        // A read that hits the client deadline throws. It is recorded as a failure for this case,
        // and the loop goes on to the next case.
        try {
            response = client.read();
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.name << ": no answer to the header: " << e.what();
            continue;
        }
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_EQ(response.version, c.version) << c.name;
        EXPECT_FALSE(response.keepAlive) << c.name;
        EXPECT_TRUE(client.waitClosedByServer()) << c.name;
    }
}

// Text a client sent reaches the log only escaped, whatever sink the line
// goes to: no control character (C1 included) or invalid UTF-8 of a request
// target or header can put terminal escapes or forged lines into it.
TEST_F(PlainServerTest, TextFromRequestsIsLoggedEscaped)
{
    struct Case {
        std::string request;
        std::string logged;
    };
    // Each case pairs a raw request with the escaped text its log line must contain. The first
    // three reach a failing handler, and the last is refused for its Transfer-Encoding.
    const std::vector<Case> cases = {
        {rawRequest("/api/ac/users/1\xff" "2,,,3"), "Failed to process request /api/ac/users/1\xEF\xBF\xBD" "2,,,3: "},
        {rawRequest("/api/ac/users/\xc2\x9b" "31m"), "Failed to process request /api/ac/users/\\u009B31m: "},
        {rawRequest("/api/ac/cars/1\xc2\x85" "2"), "Failed to process request /api/ac/cars/1\\u00852: "},
        {rawRequest("/bestlap", "Transfer-Encoding: x\xc2\x9b" "1m\r\n"), "\"x\\u009B1m\""},
    };
    for (const Case& c : cases) {
        HttpClient client(server.port());
        client.sendRaw(c.request);
        // The answer is read so that each request has been handled before the log is searched.
        client.read();
    }
    for (const Case& c : cases) {
        EXPECT_TRUE(eventually([&] { return log.contains(c.logged); })) << c.logged << "\n" << log.dump();
    }
    // This covers every captured line, not just those of the cases: escaping an already escaped
    // line must change nothing.
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.text, Velmora::Util::toLogSafeText(line.text));
    }
}

TEST_F(HttpServerTest, IdleAndSilentConnectionsAreClosedAtTheDeadline)
{
    RunningHttpServer::Options options;
    // A 1 s request deadline for this server only.
    options.requestTimeout = 1s;
    RunningHttpServer server(options);
    // `idle` is answered once and then stays quiet. `silent` connects and never sends anything.
    // Both must be closed by the deadline.
    HttpClient idle(server.port());
    EXPECT_EQ(idle.request("/bestlap").status, 200u);
    HttpClient silent(server.port());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(idle.waitClosedByServer());
    EXPECT_TRUE(silent.waitClosedByServer());
    // The bound is 900 ms, not 1 s, because the idle connection's wait began with its answer,
    // before `start` was taken.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    // Two time-out warnings and two close lines, one of each per connection.
    EXPECT_TRUE(eventually([&] {
        return log.count(spdlog::level::warn, "Connection timedout to client: 127.0.0.1") == 2 &&
               log.count(spdlog::level::info, "Closing session connection to: 127.0.0.1") == 2;
    })) << log.dump();
}

// Out of descriptors, a connection cannot be accepted: the server logs it,
// waits before trying again rather than spinning on the error, and answers
// the connection once descriptors are free again.
TEST_F(HttpServerTest, AcceptFailuresBackOffAndServingResumes)
{
    using Clock = std::chrono::steady_clock;
    RunningHttpServer server;
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket waiting(io);
    waiting.open(boost::asio::ip::tcp::v4()); // its descriptor is made before they run out
    {
        const DescriptorsRunOut runOut;
        // The connection uses the descriptor opened before the limit was lowered, so the client
        // side succeeds. The server's accept then needs a new descriptor and fails.
        waiting.connect({boost::asio::ip::make_address("127.0.0.1"), server.port()});
        // Waits for the first failed accept, then counts further tries against the elapsed time.
        ASSERT_TRUE(eventually([&] { return server.failedAccepts() > 0; }, 60s)) << log.dump();
        // However slow the machine, tries are at least the back-off apart.
        const Clock::time_point start = Clock::now();
        const std::uint64_t before = server.failedAccepts();
        ASSERT_TRUE(eventually([&] { return server.failedAccepts() >= before + 5; }, 60s))
            << "it stopped trying to accept";
        const std::uint64_t tries = server.failedAccepts() - before;
        const auto measured = Clock::now() - start;
        // Spaced at least one back-off delay apart, the tries cannot exceed elapsed / delay + 1.
        // For example, with a delay of 500 ms, 5 tries need at least about 2 s.
        EXPECT_LE(tries, static_cast<std::uint64_t>(measured / VelmoraHttp::ACCEPT_RETRY_DELAY) + 1)
            << "the accept loop spins: " << tries << " tries in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(measured).count() << " ms";
    }
    // The scope above has ended, so the limit is restored. The failed accepts must have been
    // logged with the system's message.
    EXPECT_GE(log.count(spdlog::level::err, "Too many open files"), 1u) << log.dump();

    // The connection that waited through the failures is now accepted and answered.
    boost::asio::write(waiting, boost::asio::buffer(rawRequest("/bestlap")));
    EXPECT_EQ(statusLine(waiting, 30s), "HTTP/1.1 200 OK");
    // A new connection is served too.
    EXPECT_EQ(HttpClient(server.port()).request("/bestlap").status, 200u);
}

TEST_F(HttpServerTest, ManyThreadsServeManyClientsAtOnce)
{
    // Runs the same load with 1 thread and with 4.
    for (const std::uint16_t threads : {1, 4}) {
        RunningHttpServer::Options options;
        options.threads = threads;
        RunningHttpServer server(options);
        std::atomic<int> answered{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < 8; ++c) {
            clients.emplace_back([&] {
                HttpClient client(server.port());
                for (int i = 0; i < 25; ++i) {
                    // Clients alternate between a page and an API route. Any non-zero status
                    // counts as an answer, so all 8 × 25 = 200 requests must be answered.
                    if (client.request(i % 2 ? "/bestlap" : "/api/ac/events").status != 0) {
                        ++answered;
                    }
                }
            });
        }
        for (auto& client : clients) {
            client.join();
        }
        EXPECT_EQ(answered, 200) << threads << " threads";
    }
}

TEST(HttpServerSetupTest, RefusesHostNamesAndNoThreadsListensOnIPv6)
{
    // A host name is refused; only a literal address is taken.
    EXPECT_THROW(VelmoraHttp("localhost", 0, 1, false, "", "", ""), std::invalid_argument);
    // Zero threads is refused.
    EXPECT_THROW(VelmoraHttp("127.0.0.1", 0, 0, false, "", "", ""), std::invalid_argument);

    ScopedHttpConfig config;
    RunningHttpServer::Options options;
    options.address = "::1";
    std::unique_ptr<RunningHttpServer> server;
    try {
        // Building the server can fail where the machine has no IPv6 loopback, and the test is
        // then skipped.
        server = std::make_unique<RunningHttpServer>(options);
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
    }
    // Answered over IPv6. (Whether IPv4 is refused on the same port number is
    // not asked: another socket of the machine may hold that port.)
    HttpClient client(server->port(), std::nullopt, HttpClient::DEFAULT_DEADLINE, "::1");
    EXPECT_EQ(client.request("/bestlap").status, 200u);
}

TEST(HttpServerSetupTest, PortInUseFailsWithTheSystemsMessageAlone)
{
    ScopedHttpConfig config;
    RunningHttpServer first;
    // Same port as `first`, which is already listening.
    VelmoraHttp second("127.0.0.1", first.port(), 1, false, "", "", "");
    try {
        second.start();
        FAIL() << "a second server listened on the same port";
    } catch (const std::runtime_error& e) {
        // The error text is the system's message with nothing added.
        EXPECT_EQ(std::string(e.what()), "Address already in use");
    }
}

} // namespace
