// What every answer carries over the wire: Date and X-Content-Type-Options on
// all of them, HEAD with the headers of GET, pages sent for revalidation and
// other files for a week, and a query string that plays no part.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HttpDate.hpp"
#include "support/TempDir.hpp"
#include "support/http/HttpClient.hpp"
#include "support/http/RouteTestSupport.hpp"
#include "support/http/RunningHttpServer.hpp"

namespace {

using Velmora::HTTP::parseHttpDate;
using Velmora::TestSupport::ClientResponse;
using Velmora::TestSupport::HeaderFields;
using Velmora::TestSupport::HttpClient;
using Velmora::TestSupport::readFile;
using Velmora::TestSupport::RunningHttpServer;
using Velmora::TestSupport::ScopedHttpConfig;
using Velmora::TestSupport::standInDocumentRoot;

// Cache-Control for files that are not pages; 604800 s = 7 × 86400 s, one week.
const std::string WEEK = "public, max-age=604800, immutable";

// Runs a real server on a port and talks to it over a socket, so the headers checked are the ones
// actually sent on the wire.
class AnswerHeadersTest : public testing::Test {
protected:
    ClientResponse ask(const std::string& target, const std::string& method = "GET", const HeaderFields& fields = {})
    {
        client.send(target, method, fields);
        return client.read(method == "HEAD");
    }

    // No database answers at this configuration's address: API routes answer 500.
    ScopedHttpConfig config;
    RunningHttpServer server;
    // Declared after `server` because it is built from server.port(), and members are initialised
    // in declaration order.
    HttpClient client{server.port()};
};

// One case per kind of answer: file, page, HEAD, 404, refused method, bad id, failing API route
// and rejected name. Date must parse as an HTTP date in every case, and the 304 below carries both
// headers too.
TEST_F(AnswerHeadersTest, EveryAnswerIsDatedAndNotSniffed)
{
    struct Case {
        std::string method;
        std::string target;
        unsigned status;
    };
    const std::vector<Case> cases = {
        {"GET", "/index.html", 200},   {"GET", "/app.js", 200},           {"HEAD", "/bestlap", 200},
        {"GET", "/missing.html", 404}, {"DELETE", "/", 400},              {"GET", "/ac/event/x/live", 400},
        {"GET", "/api/ac/events", 500}, {"GET", "/images/%2e%2e", 404},
    };
    for (const Case& c : cases) {
        const ClientResponse answer = ask(c.target, c.method);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target;
        EXPECT_TRUE(parseHttpDate(answer.header("Date"))) << c.target << ": " << answer.header("Date");
        EXPECT_EQ(answer.header("X-Content-Type-Options"), "nosniff") << c.target;
    }
    const ClientResponse first = ask("/app.js");
    // Sending back the Last-Modified just received counts as unchanged and gives 304.
    const ClientResponse unchanged = ask("/app.js", "GET", {{"If-Modified-Since", first.header("Last-Modified")}});
    EXPECT_EQ(unchanged.status, 304u);
    EXPECT_TRUE(parseHttpDate(unchanged.header("Date")));
    EXPECT_EQ(unchanged.header("X-Content-Type-Options"), "nosniff");
}

// HEAD must carry the same headers as GET, Content-Length included though no body follows, and
// this holds for a 404 as well.
TEST_F(AnswerHeadersTest, HeadCarriesTheHeadersOfGet)
{
    for (const std::string target : {"/app.js", "/index.html", "/", "/images/logo.png", "/missing.html"}) {
        const ClientResponse get = ask(target);
        const ClientResponse head = ask(target, "HEAD");
        EXPECT_EQ(head.status, get.status) << target;
        EXPECT_TRUE(head.body.empty()) << target;
        for (const std::string name :
             {"Content-Type", "Cache-Control", "Last-Modified", "Content-Length", "Content-Encoding", "Server"}) {
            EXPECT_EQ(head.header(name), get.header(name)) << target << " " << name;
        }
    }
    const ClientResponse get = ask("/app.js");
    EXPECT_EQ(ask("/app.js", "HEAD", {{"If-Modified-Since", get.header("Last-Modified")}}).status, 304u)
        << "a HEAD is answered as the GET would be";
}

// Pages get "no-cache", so browsers revalidate each time; other files get WEEK. Both kinds answer
// a matching If-Modified-Since with an empty 304.
TEST_F(AnswerHeadersTest, PagesAreRevalidatedOtherFilesKeptAWeek)
{
    struct Case {
        std::string target;
        std::string cacheControl;
    };
    const std::vector<Case> cases = {
        {"/", "no-cache"},         {"/events", "no-cache"},        {"/index.html", "no-cache"},
        {"/bestlap", "no-cache"},  {"/ac/event/3/live", "no-cache"}, {"/docs/", "no-cache"},
        {"/app.js", WEEK},         {"/images/logo.png", WEEK},
    };
    for (const Case& c : cases) {
        const ClientResponse first = ask(c.target);
        EXPECT_EQ(first.status, 200u) << c.target;
        EXPECT_EQ(first.header("Cache-Control"), c.cacheControl) << c.target;
        // Revalidation: unchanged since the last answer gives 304 without a body.
        const ClientResponse again = ask(c.target, "GET", {{"If-Modified-Since", first.header("Last-Modified")}});
        EXPECT_EQ(again.status, 304u) << c.target;
        EXPECT_TRUE(again.body.empty()) << c.target;
    }
    // The sibling of a page is a page as well.
    const ClientResponse gz = ask("/app.js", "GET", {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(gz.header("Cache-Control"), WEEK);
}

// The query is dropped before routing and file lookup. "/ac/event/5?x=1/live" therefore becomes
// "/ac/event/5", which matches nothing, and a bad id is still refused when a query follows it.
TEST_F(AnswerHeadersTest, QueryStringsPlayNoPart)
{
    struct Case {
        std::string target;
        unsigned status;
        std::string file; // the body served, when 200
    };
    const std::vector<Case> cases = {
        {"/index.html?v=2", 200, "index.html"},
        {"/?utm_source=mail", 200, "index.html"},
        {"/events?x=1", 200, "index.html"},
        {"/ac/event/1/result?fbclid=abc", 200, "result.html"},
        {"/ac/event/x/result?fbclid=abc", 400, ""},
        {"/app.js?", 200, "app.js"},
        {"/docs/?page=2", 200, "docs/index.html"},
        {"/missing.html?x", 404, ""},
        {"/ac/event/5?x=1/live", 404, ""},
    };
    for (const Case& c : cases) {
        const ClientResponse answer = ask(c.target);
        EXPECT_EQ(answer.status, c.status) << c.target;
        // Bodies are compared only where a file is named, which is the 200 cases.
        if (!c.file.empty()) {
            EXPECT_EQ(answer.body, readFile(standInDocumentRoot() / c.file)) << c.target;
        }
    }
}

} // namespace
