/*
 * Checks the router in three ways: Router::match against single patterns and against the ordered
 * table, Router::route dispatching a request through a RecordingSession that keeps every answer it
 * is given, and Router::routeWithoutDatabase, which answers on the I/O thread whatever needs no
 * database and returns false for the rest, leaving those to Router::route. Captures land in
 * PathValues in the order of the pattern's braces. Error lines pass through Router::errorLines(),
 * a limiter shared across tests, so dispatch tests flush it before counting their own lines. The
 * RouterTest fixture runs with a configuration where no database answers; the database tests build
 * a TestDatabase of their own.
 */
#include "Router.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BeastMessages.hpp"
#include "ControllerBase.hpp"
#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"
#include "support/http/RouteTestSupport.hpp"
#include "util/TextUtil.hpp"

namespace {

using Velmora::HTTP::PathValues;
using Velmora::HTTP::Router;
using Velmora::TestSupport::LogCapture;
using Velmora::TestSupport::readFile;
using Velmora::TestSupport::RecordedAnswer;
using Velmora::TestSupport::RecordingSession;
using Velmora::TestSupport::routeRequest;
using Velmora::TestSupport::ScopedHttpConfig;
using Velmora::TestSupport::standInDocumentRoot;
using Velmora::TestSupport::TestDatabase;

// Error bodies are compared byte for byte, so these must match the router's JSON exactly, with no
// blanks.
const std::string BAD_REQUEST = R"({"error":"bad_request"})";
const std::string NOT_FOUND = R"({"error":"not_found"})";
const std::string SERVER_ERROR = R"({"error":"server_error"})";

std::string page(const std::string& name)
{
    return readFile(standInDocumentRoot() / name);
}

// --- matching -------------------------------------------------------------------

struct MatchCase {
    std::string pattern;
    std::string target;
    bool matches;
    // The expected captures, in pattern order; they are checked only when `matches` is true.
    PathValues values;
};

// A capture takes exactly one segment, even an empty one ("/ac/event//live" gives ""), and keeps
// it raw: nothing is percent-decoded ("%2e%2e") and a query is not cut off ("5?x=1"). Literals
// must match to the end and are case-sensitive, so a trailing slash or an extra letter fails.
TEST(RouterMatchTest, PatternsCaptureWholeSegmentsRawAndInOrder)
{
    const std::vector<MatchCase> cases = {
        {"/api/ac/events", "/api/ac/events", true, {}},
        {"/api/ac/events", "/api/ac/events/", false, {}},
        {"/api/ac/events", "/api/ac/Events", false, {}},
        {"/events", "/events?x=1", false, {}},
        {"/bestlap", "/bestla", false, {}},
        {"/bestlap", "/bestlapx", false, {}},
        {"/", "/", true, {}},
        {"/", "/x", false, {}},
        {"/api/ac/event/{int:event_id}", "/api/ac/event/7", true, {"7"}},
        {"/api/ac/event/{int:event_id}", "/api/ac/event/", true, {""}},
        {"/api/ac/event/{int:event_id}", "/api/ac/event", false, {}},
        {"/api/ac/event/{int:event_id}", "/api/ac/event/5?x=1", true, {"5?x=1"}},
        {"/api/ac/event/{int:event_id}", "/api/ac/event/5/", false, {}},
        {"/api/ac/lap/{int:stint_lap_id}", "/api/ac/lap/summary", true, {"summary"}},
        {"/api/ac/lap/{int:stint_lap_id}", "/api/ac/lap/summary/7", false, {}},
        {"/ac/event/{int:event_id}/live", "/ac/event//live", true, {""}},
        {"/ac/event/{int:event_id}/live", "/ac/event/3/result", false, {}},
        {"/analysis/compare/lap1/{int:lap_id}/lap2/{int:lap_id}", "/analysis/compare/lap1/3/lap2/4", true, {"3", "4"}},
        {"/images/{string:name}", "/images/ac/car/12/badge", false, {}},
        {"/images/{string:name}", "/images/%2e%2e", true, {"%2e%2e"}},
        {"/images/ac/car/{string:car_name}/livery/{string:livery_name}/preview",
         "/images/ac/car/ks_bmw/livery/0_red/preview",
         true,
         {"ks_bmw", "0_red"}},
    };
    for (const auto& c : cases) {
        // Pre-filled so a match must replace the vector rather than append to it; "/" against "/"
        // must leave it empty.
        PathValues values{"left over"};
        EXPECT_EQ(Router::match(c.pattern, c.target, values), c.matches) << c.pattern << " / " << c.target;
        if (c.matches) {
            EXPECT_EQ(values, c.values) << c.pattern << " / " << c.target;
        }
    }
}

// Fills every capture of `pattern` with `value`.
std::string targetOf(std::string pattern, const std::string& value)
{
    // After each replacement the search resumes past the inserted value, so a value holding '{' is
    // never treated as a capture. Example: "/a/{int:x}/b/{int:y}" with "12" first becomes
    // "/a/12/b/{int:y}", and the search restarts at index 5. Every '{' needs a closing '}'.
    for (auto open = pattern.find('{'); open != std::string::npos; open = pattern.find('{', open + value.size())) {
        pattern.replace(open, pattern.find('}', open) - open + 1, value);
    }
    return pattern;
}

// Pins both the set of routes and their order, since matching takes the first route that fits.
TEST(RouterMatchTest, TableHoldsTheRoutesInMatchingOrder)
{
    const std::vector<std::string> expected = {
        "/api/ac/events",
        "/api/ac/events/live",
        "/api/ac/event/{int:event_id}",
        "/api/ac/event/{int:event_id}/sessions",
        "/api/ac/event/{int:event_id}/session/latest",
        "/api/ac/events/{string:event_ids}/session/latest",
        "/api/ac/session/{int:session_id}",
        "/api/ac/session/{int:session_id}/stints",
        "/api/ac/stint/{int:session_stint_id}",
        "/api/ac/stint/{int:session_stint_id}/laps",
        "/api/ac/lap/{int:stint_lap_id}",
        "/api/ac/users",
        "/api/ac/users/{string:user_ids}",
        "/api/ac/user/{int:user_id}",
        "/api/ac/user/{int:user_id}/summary",
        "/api/ac/cars",
        "/api/ac/cars/{string:car_ids}",
        "/api/ac/session/{int:session_id}/cars",
        "/api/ac/event/{int:event_id}/cars",
        "/api/ac/car/{int:car_id}",
        "/api/ac/tracks",
        "/api/ac/track/{int:track_id}",
        "/api/ac/session/{int:session_id}/result/sectors",
        "/api/ac/session/{int:session_id}/practice/result/standings",
        "/api/ac/session/{int:session_id}/qualifying/result/standings",
        "/api/ac/session/{int:session_id}/race/result/standings",
        "/api/ac/session/{int:session_id}/race/result/laps",
        "/api/ac/session/{int:session_id}/race/pitstops",
        "/api/ac/session/{int:session_id}/result/stints/team/{int:team_id}",
        "/api/ac/session/{int:session_id}/result/stints/user/{int:user_id}/car/{int:car_id}",
        "/api/ac/event/{int:event_id}/teams",
        "/api/ac/teams/{string:team_ids}",
        "/api/ac/team/{int:team_id}/members",
        "/api/ac/bestlap/event/{int:event_id}/cars/{string:car_list}/page/{int:page_id}/entries/{int:per_page}",
        "/api/ac/bestlap/track/{int:track_id}/cars/{string:car_list}/page/{int:page_id}/entries/{int:per_page}",
        "/api/ac/lap/summary/{int:lap_id}",
        "/api/ac/lap/telemetry/{int:lap_id}",
        "/result",
        "/events",
        "/",
        "/ac/event/{int:event_id}/live",
        "/ac/event/{int:event_id}/result",
        "/bestlap",
        "/driver",
        "/analysis/lap/{int:lap_id}",
        "/analysis/compare/lap1/{int:lap_id}/lap2/{int:lap_id}",
        "/analysis",
        "/images/{string:name}",
        "/images/ac/track/{int:track_id}/preview",
        "/images/ac/track/{int:track_id}/map",
        "/images/ac/car/{int:car_id}/badge",
        "/images/ac/car/{string:car_name}/livery/{string:livery_name}/preview",
    };
    const Router::Table& routes = Router::getInstance().routes();
    std::vector<std::string> patterns;
    for (const auto& route : routes) {
        patterns.push_back(route.pattern);
    }
    EXPECT_EQ(patterns, expected);
    // Matching stops at the first route that fits: none may hide a later one.
    for (std::size_t i = 0; i < routes.size(); ++i) {
        const std::string target = targetOf(routes[i].pattern, "12");
        std::size_t first = 0;
        PathValues values;
        while (first < routes.size() && !Router::match(routes[first].pattern, target, values)) {
            ++first;
        }
        EXPECT_EQ(first, i) << target << " is taken by " << (first < routes.size() ? routes[first].pattern : "none");
    }
}

// --- dispatch ---------------------------------------------------------------------

class RouterTest : public testing::Test {
protected:
    // Each test counts its own error lines: earlier tests' lines no longer
    // take the allowance of the minute.
    void SetUp() override { Router::errorLines().flushAll(); }

    // Built without a database; the failing-handler tests below depend on handlers that reach for
    // one failing.
    ScopedHttpConfig config;
};

// Methods other than GET and HEAD, targets that do not start with a single "/", and any ".."
// anywhere in the target, even "a..b" or one inside the query, are refused with 400 before any
// route is tried.
TEST_F(RouterTest, RefusesOtherMethodsAndUnsafeTargetsBeforeMatching)
{
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"POST", "/events"},      {"PUT", "/api/ac/events"},
        {"DELETE", "/"},          {"OPTIONS", "/index.html"},
        {"GET", "events"},        {"GET", "*"},
        {"GET", "//etc/passwd"},  {"GET", "/a..b.js"},
        {"GET", "/x?y=.."},       {"GET", "/../tests/support/http/docroot/index.html"},
        {"HEAD", "//index.html"}, {"GET", ""},
    };
    for (const auto& [method, target] : refused) {
        const RecordedAnswer answer = routeRequest(target, method);
        EXPECT_EQ(answer.status, 400u) << method << " " << target;
        EXPECT_EQ(answer.body, BAD_REQUEST) << method << " " << target;
    }
}

// Page routes serve their HTML whatever the id segment holds ("007", even empty), and every other
// target is looked up as a file: "/docs/" serves the directory's index.html, and an image name is
// percent-decoded once. Content-Type is always derived from the name of the file served.
TEST_F(RouterTest, PagesAreServedFromTheDocumentRoot)
{
    const std::vector<std::pair<std::string, std::string>> served = {
        {"/", "index.html"},
        {"/events", "index.html"},
        {"/ac/event/12/live", "live.html"},
        {"/ac/event//live", "live.html"},
        {"/ac/event/007/result", "result.html"},
        {"/bestlap", "bestlap.html"},
        {"/driver", "driver.html"},
        {"/analysis/lap/5", "analysis.html"},
        {"/analysis/compare/lap1/5/lap2/6", "analysis.html"},
        {"/images/logo.png", "images/logo.png"},
        {"/images/%6Cogo%2Epng", "images/logo.png"}, // a name is percent-decoded once
        {"/docs/", "docs/index.html"},
        {"/app.js", "app.js"},
        {"/live.html", "live.html"},
    };
    for (const auto& [target, file] : served) {
        const RecordedAnswer answer = routeRequest(target);
        EXPECT_EQ(answer.status, 200u) << target;
        EXPECT_EQ(answer.body, page(file)) << target;
        EXPECT_EQ(answer.header("Content-Type"), Velmora::HTTP::ControllerBase::mimeType(file)) << target;
    }
}

// Ids that are not plain digits, including "-1", "5a" and "5x", get 400 from the page handler
// itself. "/ac/event/5x/live?y=1" reaches that handler because the query is dropped before
// matching.
TEST_F(RouterTest, PageHandlersCheckTheirValues)
{
    for (const std::string target : {"/ac/event/abc/live", "/ac/event/-1/result", "/analysis/lap/5a",
                                     "/analysis/compare/lap1/5/lap2/x", "/ac/event/5x/live?y=1"}) {
        const RecordedAnswer answer = routeRequest(target);
        EXPECT_EQ(answer.status, 400u) << target;
        EXPECT_EQ(answer.body, BAD_REQUEST) << target;
    }
}

// With the query dropped, "/events/?x=1" becomes "/events/" and "/ac/event/5?x=1/live" becomes
// "/ac/event/5", and neither matches a route. Bad escapes ("%zz", a trailing "%" or "%0"), names
// that decode to "..", "/" or a NUL, and "%252e%252e", decoded only once, all find no file. A
// directory without a trailing slash is not served either. Each of these answers 404 with a JSON
// body.
TEST_F(RouterTest, TargetsWithoutRouteOrFileAnswerNotFound)
{
    for (const std::string target :
         {"/missing.html", "/docs", "/events/?x=1", "/api/ac/events/", "/images/missing.png", "/images/", "/images/.",
          "/only-compressed.css", "/ac/event/5?x=1/live", "/images/%2e%2e", "/images/docs%2Findex.html", "/images/%zz",
          "/images/logo.png%", "/images/logo.png%0", "/images/logo.png%00", "/images/%252e%252e"}) {
        const RecordedAnswer answer = routeRequest(target);
        EXPECT_EQ(answer.status, 404u) << target;
        EXPECT_EQ(answer.body, NOT_FOUND) << target;
        EXPECT_EQ(answer.header("Content-Type"), "application/json") << target;
    }
}

// HEAD goes through GET's handling and sends no body, but Content-Length still gives the size
// GET's body would have.
TEST_F(RouterTest, HeadIsAnsweredLikeGetWithoutBody)
{
    const RecordedAnswer answer = routeRequest("/bestlap", "HEAD");
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.bodyKind, RecordedAnswer::BodyKind::EMPTY);
    EXPECT_EQ(answer.header("Content-Length"), std::to_string(page("bestlap.html").size()));
}

// The router catches the handler's exception, logs one line naming the target, answers 500, and
// keeps no state that would break the next request.
TEST_F(RouterTest, FailingHandlerIsLoggedAndAnsweredServerErrorThenRoutingGoesOn)
{
    // No database answers at this configuration's address: the handler throws.
    LogCapture log;
    const RecordedAnswer failed = routeRequest("/analysis");
    EXPECT_EQ(failed.status, 500u);
    EXPECT_EQ(failed.body, SERVER_ERROR);
    EXPECT_EQ(log.countContaining(spdlog::level::err, "Failed to process request /analysis: "), 1u) << log.dump();

    EXPECT_EQ(routeRequest("/bestlap").status, 200u);
}

// Only the first 5 failures are logged as they happen. The other 100 - 5 = 95 are held back as a
// count.
TEST_F(RouterTest, AStreamOfFailingRequestsLogsAFewLinesThenTheirCount)
{
    LogCapture log;
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(routeRequest("/analysis").status, 500u);
    }
    EXPECT_EQ(log.countContaining(spdlog::level::err, "Failed to process request /analysis: "), 5u);
    // Flushing writes the held-back count as one summary line.
    Router::errorLines().flushAll();
    EXPECT_EQ(log.countContaining(spdlog::level::err, "Failed to process request: 95 more like this not logged"), 1u)
        << log.dump();
}

// A connection whose write fails after the answer was handed over.
class FailingSession : public RecordingSession {
public:
    // The answer is recorded before the throw, so the router sees a failure after its answer has
    // already gone out.
    void send(Velmora::HTTP::StringResponse&& response) override
    {
        RecordingSession::send(std::move(response));
        throw std::runtime_error("connection lost");
    }
};

// Because an answer was already sent, the router must not send a second 500; it logs the failure
// and asks for the connection to be closed.
TEST_F(RouterTest, FailureAfterTheAnswerClosesTheConnectionWithoutSecondAnswer)
{
    LogCapture log;
    FailingSession session;
    Router::route(session, Velmora::TestSupport::makeRequest("/missing.html"));
    ASSERT_EQ(session.answers.size(), 1u);
    EXPECT_EQ(session.answers[0].status, 404u);
    EXPECT_TRUE(session.closeRequested);
    EXPECT_EQ(log.count(spdlog::level::err, "Failed to process request /missing.html: connection lost"), 1u)
        << log.dump();
}

// --- the default analysis page ----------------------------------------------------

TEST(RouterAnalysisTest, RedirectsToTheNewestLapWithTelemetryOrHome)
{
    TestDatabase database;
    ScopedHttpConfig config(&database);

    // The test database holds no telemetry yet, so the redirect goes home.
    RecordedAnswer answer = routeRequest("/analysis");
    EXPECT_EQ(answer.status, 302u);
    EXPECT_EQ(answer.header("Location"), "/");

    // Traces of the header and a sample (25 bytes), and, newer, one of the
    // header alone, which older writers stored for a lap without car updates:
    // no telemetry, as the telemetry route answers.
    database.execute("INSERT INTO `lap_telemetry` (lap_id, telemetry) VALUES (11, REPEAT('a', 25)), "
                     "(3, REPEAT('b', 25)), (7, REPEAT('c', 25)), (12, REPEAT('d', 8))");
    // Lap 12 holds only 8 bytes, the header alone, so it does not count as telemetry. Of the
    // 25-byte rows, lap 11 has the highest id and wins over 3 and 7.
    answer = routeRequest("/analysis");
    EXPECT_EQ(answer.status, 302u);
    EXPECT_EQ(answer.header("Location"), "/analysis/lap/11");
    // A redirect carries no body.
    EXPECT_EQ(answer.header("Content-Length"), "0");
}

// --- where a request is answered ---------------------------------------------------

// Handlers of a table of the test's own, counting their runs. Each does its
// work before it reaches for the database, as a real handler may.
int countedRuns = 0;

// Refuses a value that is not exactly one number before it touches the database, then reaches for
// the connection; the database thread allows this, while the I/O thread logs a breach and fails.
void countedRead(Velmora::HTTP::BaseSession& session, const Velmora::HTTP::Request& request, const PathValues& values)
{
    ++countedRuns;
    if (values.size() != 1 || !Velmora::Util::isNumber(values[0])) {
        Velmora::HTTP::ControllerBase::responseBadRequest(session, request);
        return;
    }
    Velmora::HTTP::ControllerBase::getConnection();
    Velmora::HTTP::ControllerBase::responseOkRequest(session, request, "read", values[0]);
}

// Touches no database, so it can finish on the I/O thread.
void countedPage(Velmora::HTTP::BaseSession& session, const Velmora::HTTP::Request& request, const PathValues&)
{
    ++countedRuns;
    Velmora::HTTP::ControllerBase::responseDocumentFile(session, request, "bestlap.html");
}

// Routes as a connection does: on its I/O thread, unless the table says the
// request needs the database; then on a database thread.
void routeAsAConnection(RecordingSession& session, const std::string& target, const Router::Table& table)
{
    // A false return means the request was handed over unanswered, and the database thread routes
    // it again from the start; this checks that nothing was sent before the hand-over.
    if (!Router::routeWithoutDatabase(session, Velmora::TestSupport::makeRequest(target), table)) {
        EXPECT_TRUE(session.answers.empty()) << target << ": nothing is answered before the hand-over";
        Router::route(session, Velmora::TestSupport::makeRequest(target), table);
    }
}

// Part of the error line logged when a handler asks for a connection while the I/O-thread barrier
// holds.
constexpr const char* BARRIER_BREACH = "reached for the database on an I/O thread";

TEST(RouterDatabaseTest, ARequestIsRoutedOnceOnTheThreadItsRouteSays)
{
    TestDatabase database;
    ScopedHttpConfig config(&database);
    // The third field decides whether a request goes to the database thread: nullptr means never.
    // Per the cases below, readsDatabase sends "/read/7" there but leaves "/read/x" on the I/O
    // thread, where it is refused with 400.
    const Router::Table table = {
        {"/read/{int:id}", countedRead, &Router::readsDatabase},
        {"/page", countedPage, nullptr},
        // A route that says it needs no database, whose handler reaches for it.
        {"/misflagged/{int:id}", countedRead, nullptr},
    };
    struct Case {
        std::string target;
        unsigned status;
        int runs;
        std::size_t breaches;
    };
    const std::vector<Case> cases = {
        {"/read/7", 200u, 1, 0},
        {"/read/x", 400u, 1, 0}, // refused by its handler before any database work, on the I/O thread
        {"/page", 200u, 1, 0},
        {"/misflagged/7", 500u, 1, 1}, // fails loudly; never routed a second time
        {"/missing.html", 404u, 0, 0},
    };
    for (const Case& c : cases) {
        // Each case starts with a fresh limiter, so an earlier case's lines cannot use up the
        // allowance that would hide this case's breach line.
        Router::errorLines().flushAll();
        LogCapture log;
        countedRuns = 0;
        RecordingSession session;
        routeAsAConnection(session, c.target, table);
        // Exactly one answer, whichever thread gave it.
        ASSERT_EQ(session.answers.size(), 1u) << c.target;
        EXPECT_EQ(session.answers[0].status, c.status) << c.target;
        EXPECT_EQ(countedRuns, c.runs) << c.target;
        EXPECT_EQ(log.countContaining(spdlog::level::err, BARRIER_BREACH), c.breaches) << c.target << log.dump();
    }
}

// The pattern with every capture "12" but its last {int:...} one "x1": a
// handler must refuse it before reading anything, whichever id it checks first.
std::string targetWithLastIdMalformed(std::string pattern)
{
    // Example: "/a/{int:x}/b/{int:y}" becomes "/a/{int:x}/b/x1", then "/a/12/b/x1". The pattern
    // must contain "{int:"; otherwise rfind returns npos and replace throws.
    const auto last = pattern.rfind("{int:");
    pattern.replace(last, pattern.find('}', last) - last + 1, "x1");
    return targetOf(pattern, "12");
}

// The pattern with its `n`-th {int:...} capture empty and every other capture "12".
std::string targetWithIdEmpty(std::string pattern, std::size_t n)
{
    // Steps to the n-th "{int:" (n counts from 0), so n must be below the number of int captures.
    // Example: n = 1 on "/analysis/compare/lap1/{int:lap_id}/lap2/{int:lap_id}" gives
    // "/analysis/compare/lap1/12/lap2/".
    auto open = pattern.find("{int:");
    for (std::size_t i = 0; i < n; ++i) {
        open = pattern.find("{int:", open + 1);
    }
    pattern.replace(open, pattern.find('}', open) - open + 1, "");
    return targetOf(pattern, "12");
}

// An id slot left empty ("/api/ac/session/", "/api/ac/event//sessions") is a
// bad request like one that is not all digits, on every route that reads ids
// (the API and the images), decided without the database. A page route serves
// its page whatever the id (PagesAreServedFromTheDocumentRoot).
TEST_F(RouterTest, AnEmptyIdIsABadRequestOnEveryRouteThatReadsIds)
{
    std::vector<std::string> targets;
    for (const Router::Route& route : Router::getInstance().routes()) {
        // Page routes are left out because they serve their page for any id.
        if (!route.pattern.starts_with("/api/") && !route.pattern.starts_with("/images/")) {
            continue;
        }
        std::size_t n = 0;
        // One target per int capture, each with only that slot empty, so every id check is
        // exercised separately.
        for (auto open = route.pattern.find("{int:"); open != std::string::npos;
             open = route.pattern.find("{int:", open + 1)) {
            targets.push_back(targetWithIdEmpty(route.pattern, n++));
        }
    }
    ASSERT_FALSE(targets.empty());
    for (const std::string& target : targets) {
        RecordingSession session;
        // True means the router answered here itself, with no database thread involved.
        EXPECT_TRUE(Router::routeWithoutDatabase(session, Velmora::TestSupport::makeRequest(target))) << target;
        ASSERT_EQ(session.answers.size(), 1u) << target;
        EXPECT_EQ(session.answers[0].status, 400u) << target;
        EXPECT_EQ(session.answers[0].body, BAD_REQUEST) << target;
    }
}

TEST_F(RouterTest, WhatTheTableSaysNeedsNoDatabaseIsAnsweredWithoutIt)
{
    // No database is configured: a handler that reaches for it under the
    // barrier is answered 500 with the breach line.
    LogCapture log;
    for (const Router::Route& route : Router::getInstance().routes()) {
        struct Fill {
            std::string target;
            bool answeredHere;
        };
        // Only int captures are validated before the database is reached; string captures are not
        // checked here.
        const bool idCaptures = route.pattern.find("{int:") != std::string::npos;
        // Ids of digits go to the database when the route reads it (no image
        // names are known yet); a malformed id, any of them, is refused without it.
        const Fill fills[] = {{targetOf(route.pattern, "12"), route.needsDatabase == nullptr},
                              {targetOf(route.pattern, "x1"), idCaptures},
                              {idCaptures ? targetWithLastIdMalformed(route.pattern) : "", idCaptures}};
        for (const Fill& fill : fills) {
            // Targets that belong to the database thread are skipped, since that thread is not
            // exercised here.
            if (!fill.answeredHere) {
                continue;
            }
            const std::string& target = fill.target;
            RecordingSession session;
            EXPECT_TRUE(Router::routeWithoutDatabase(session, Velmora::TestSupport::makeRequest(target))) << target;
            EXPECT_EQ(session.answers.size(), 1u) << target;
        }
    }
    Router::errorLines().flushAll();
    EXPECT_EQ(log.countContaining(spdlog::level::err, BARRIER_BREACH), 0u) << log.dump();
}

} // namespace
