// Random and damaged requests against a running server under the sanitizers:
// whatever arrives, the server must neither fail nor stop answering the next
// good client. The seed is fixed so a failure can be replayed.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/LogCapture.hpp"
#include "support/http/HttpClient.hpp"
#include "support/http/RouteTestSupport.hpp"
#include "support/http/RunningHttpServer.hpp"

namespace {

using namespace std::chrono_literals;
using Velmora::TestSupport::HttpClient;
using Velmora::TestSupport::LogCapture;
using Velmora::TestSupport::RunningHttpServer;
using Velmora::TestSupport::ScopedHttpConfig;

constexpr unsigned SEED = 20240305;
constexpr int CASES = 400;

const std::vector<std::string> VALID = {
    "GET /bestlap HTTP/1.1\r\nHost: x\r\n\r\n",
    "HEAD /app.js HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\nIf-Modified-Since: Tue, 05 Mar 2024 10:20:30 "
    "GMT\r\n\r\n",
    "GET /ac/event/12/live HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
    "GET /images/logo.png HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello",
    "GET /api/ac/session/1/result/stints/user/2/car/3 HTTP/1.1\r\nHost: x\r\n\r\n",
    "GET /analysis/compare/lap1/1/lap2/2 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
    "chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
};

const std::vector<std::string> FRAGMENTS = {
    "GET",
    " ",
    "/",
    "..",
    "//",
    "%00",
    "%2e%2e",
    "\r\n",
    "\r\n\r\n",
    "HTTP/1.1",
    "HTTP/1.0",
    "HTTP/9.9",
    "Host:",
    "Content-Length: ",
    "-1",
    "99999999999999999999",
    "Transfer-Encoding: chunked",
    "ffffffffffffffff\r\n",
    "\xff\xfe",
    "\xc3\x28",
    std::string(1, '\0'),
    "\t",
    ":",
    "?",
    "#",
    "{int:x}",
    "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n",
};

// Every choice comes from the one mt19937, so the cases depend only on the seed and the order of
// draws; an added or removed draw anywhere changes every later case.
class Fuzzer {
public:
    explicit Fuzzer(unsigned seed) : random(seed) {}

    std::string next()
    {
        // Five kinds of input; the last sends a valid request followed by a mutated one on the
        // same connection, so the damaged bytes arrive after a request the server has already
        // answered.
        switch (pick(5)) {
        case 0:
            // Between 0 and 4095 bytes of noise.
            return randomBytes(pick(4096));
        case 1:
            return truncated(VALID[pick(VALID.size())]);
        case 2:
            return mutated(VALID[pick(VALID.size())]);
        case 3:
            return spliced();
        default:
            return VALID[pick(VALID.size())] + mutated(VALID[pick(VALID.size())]);
        }
    }

private:
    // Returns a value in [0, bound), and 0 for a bound of 0.
    std::size_t pick(std::size_t bound) { return bound == 0 ? 0 : random() % bound; }

    std::string randomBytes(std::size_t size)
    {
        std::string bytes(size, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random());
        }
        return bytes;
    }

    // The kept length is below the request's size, so the request is always cut short: a 30-byte
    // request keeps 0 to 29 bytes.
    std::string truncated(const std::string& request) { return request.substr(0, pick(request.size())); }

    std::string mutated(std::string request)
    {
        // One to six changes; the loop stops early once erasures have emptied the string.
        const std::size_t changes = 1 + pick(6);
        for (std::size_t i = 0; i < changes && !request.empty(); ++i) {
            const std::size_t at = pick(request.size());
            switch (pick(3)) {
            case 0:
                request[at] = static_cast<char>(random());
                break;
            case 1:
                // Erases one to eight bytes; an erase reaching past the end only removes up to the
                // end.
                request.erase(at, 1 + pick(8));
                break;
            default:
                // The position is always below the current size, so fragments are inserted inside
                // the request, never appended after it.
                request.insert(at, FRAGMENTS[pick(FRAGMENTS.size())]);
                break;
            }
        }
        return request;
    }

    std::string spliced()
    {
        std::string request;
        // One to thirty fragments joined without any structure.
        const std::size_t pieces = 1 + pick(30);
        for (std::size_t i = 0; i < pieces; ++i) {
            request += FRAGMENTS[pick(FRAGMENTS.size())];
        }
        return request;
    }

    std::mt19937 random;
};

TEST(RequestFuzzTest, ServerKeepsAnsweringGoodClientsWhateverArrives)
{
    ScopedHttpConfig config;
    LogCapture log;
    RunningHttpServer::Options options;
    // A short deadline, so that the many connections left holding half a request are closed
    // quickly; the 5 s wait below outlasts it.
    options.requestTimeout = 500ms;
    RunningHttpServer server(options);

    Fuzzer fuzzer(SEED);
    for (int i = 0; i < CASES; ++i) {
        const std::string bytes = fuzzer.next();
        try {
            HttpClient client(server.port());
            client.sendRaw(bytes);
            // One case in eight (50 of the 400) waits for the server to close; the others drop the
            // connection right after sending, so abrupt client departures are also exercised.
            if (i % 8 == 0) {
                // Read whatever comes until the server closes or the request deadline passes.
                client.waitClosedByServer(5s);
            }
        } catch (const std::exception&) {
            // The server may close or reset mid-way: that is its answer.
        }
        // After cases 19, 39, …, 399 a fresh client must still get an answer; the assertion stops
        // at the first failure and names the seed and case.
        if (i % 20 == 19) {
            HttpClient good(server.port());
            ASSERT_EQ(good.request("/bestlap").status, 200u) << "seed " << SEED << ", after case " << i;
        }
    }
    // A last check, on another route, once every case has been sent.
    HttpClient good(server.port());
    EXPECT_EQ(good.request("/driver").status, 200u);
}

} // namespace
