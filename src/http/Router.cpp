/*
 * Matches each request against a route table (the router's own, or one passed in) and runs the
 * matched handler; a path that no route matches is served as a file below the document root.
 * routeGuarded first resolves the request into a Dispatch, before any handler runs. That lets a
 * call on an I/O thread give back a request that needs the database, returning false with nothing
 * sent. Every answer passes through AnswerOnce, which forwards only the first. A handler that
 * throws or sends nothing ends in answerFailure, and error lines go through the process's
 * rate-limited limiter, with request text made log-safe.
 */
#include "Router.hpp"

#include <exception>
#include <filesystem>
#include <optional>

#include <spdlog/spdlog.h>

#include "BeastMessages.hpp"
#include "ControllerBase.hpp"
#include "RequestErrorLines.hpp"
#include "RouteValues.hpp"

namespace Velmora::HTTP {

namespace http = boost::beast::http;

namespace {

// Passes the first answer of a request to the connection and refuses any
// later one: a second answer would corrupt the connection's stream.
class AnswerOnce final : public BaseSession {
public:
    // Only a view of the target is kept; routeGuarded keeps this object on its stack, within the
    // request's lifetime.
    AnswerOnce(BaseSession& connection, std::string_view target) : connection(connection), target(target) {}

    void send(StringResponse&& response) override { forward(std::move(response)); }
    void send(FileResponse&& response) override { forward(std::move(response)); }
    void send(EmptyResponse&& response) override { forward(std::move(response)); }
    void send(PreparedFileAnswer&& answer) override { forward(std::move(answer)); }
    // Closing and resources pass straight through; only sends are counted.
    void closeAfterAnswer() override { connection.closeAfterAnswer(); }
    const ServerResources& resources() const override { return connection.resources(); }

    bool answered() const { return answered_; }

private:
    template <class Response>
    void forward(Response&& response)
    {
        // A second answer is logged and dropped, and the connection is told to close after its
        // answer.
        if (answered_) {
            Router::errorLines().log("Request answered twice", spdlog::level::err,
                                     "Request {} was answered twice; the second answer is dropped",
                                     requestText(target));
            connection.closeAfterAnswer();
            return;
        }
        answered_ = true;
        connection.send(std::move(response));
    }

    BaseSession& connection;
    std::string_view target;
    bool answered_ = false;
};

bool isRefused(const Request& request, std::string_view target)
{
    const http::verb method = request.method();
    // Only GET and HEAD go on; any other method gets 400.
    if (method != http::verb::get && method != http::verb::head) {
        return true;
    }
    // Refused before matching: an empty target, one not starting with '/', one starting with "//",
    // or one holding ".." anywhere, so "/a..b" is refused along with "/../x" and documentPath
    // never sees "..".
    return target.empty() || target.front() != '/' || target.starts_with("//") ||
           target.find("..") != std::string_view::npos;
}

// The file the path names below the document root; a folder's index.html
// for a path ending in "/".
std::filesystem::path documentPath(std::string_view path)
{
    // substr(1) drops the leading '/' that isRefused requires, so the path is relative:
    // "/css/a.css" gives "css/a.css", and "/docs/" gives "docs/index.html".
    std::filesystem::path file(path.substr(1));
    if (path.ends_with('/')) {
        file /= "index.html";
    }
    return file;
}

// The table's decision for one request, taken before anything of it runs.
struct Dispatch {
    // When set, the other fields stay at their defaults and no table is read.
    bool refused = false;
    // The matched route; none: the file the path names below the document root.
    const Router::Route* route = nullptr;
    std::string_view path;
    PathValues values;
    // Only a matched route with a test can set this; a document file never needs the database.
    bool needsDatabase = false;
};

// Whether every value an {int:...} capture of `pattern` took is an id number:
// any other (empty too), every handler refuses without the database.
bool idValuesAreNumbers(std::string_view pattern, const PathValues& values)
{
    // Captures are paired by counting '{' in the pattern, in the order match filled `values`, so
    // the n-th '{' goes with values[n].
    std::size_t capture = 0;
    for (std::size_t open = pattern.find('{'); open != std::string_view::npos && capture < values.size();
         open = pattern.find('{', open + 1), ++capture) {
        // For "/api/ac/event/{int:event_id}" and the value "12x" this gives false, so
        // needsDatabase stays false and the route's own test is not called.
        if (pattern.substr(open + 1).starts_with("int:") && !isIdNumber(values[capture])) {
            return false;
        }
    }
    return true;
}

// The route table (the router's own when `table` is null) is only looked at
// for a request that is not refused.
Dispatch resolve(const Request& request, std::string_view target, const Router::Table* table)
{
    Dispatch dispatch;
    if (isRefused(request, target)) {
        dispatch.refused = true;
        return dispatch;
    }
    // The query is cut off before matching, so "/events?x=1" matches "/events".
    dispatch.path = Router::pathOf(target);
    // The first route that matches wins, so the table's order decides between patterns that could
    // both match.
    for (const Router::Route& route : table != nullptr ? *table : Router::getInstance().routes()) {
        if (Router::match(route.pattern, dispatch.path, dispatch.values)) {
            dispatch.route = &route;
            // The route's test runs last, so it is never called with an {int:} value that is not
            // an id number.
            dispatch.needsDatabase = route.needsDatabase != nullptr &&
                                     idValuesAreNumbers(route.pattern, dispatch.values) &&
                                     route.needsDatabase(dispatch.values);
            return dispatch;
        }
    }
    // No route matched: route stays null and the path is served as a document file.
    return dispatch;
}

void answer(BaseSession& session, const Request& request, const Dispatch& dispatch)
{
    if (dispatch.refused) {
        ControllerBase::responseBadRequest(session, request);
    } else if (dispatch.route != nullptr) {
        dispatch.route->handler(session, request, dispatch.values);
    } else {
        ControllerBase::responseDocumentFile(session, request, documentPath(dispatch.path));
    }
}

// Whether a route's handler reads the database, in the table below.
constexpr Router::NeedsDatabase DATABASE = &Router::readsDatabase;
// A null test, which resolve reads as never needing the database.
constexpr Router::NeedsDatabase NO_DATABASE = nullptr;

// The last resort of a failed request: the 500 answer when nothing was sent
// yet, else a closed connection.
void answerFailure(AnswerOnce& once, const Request& request, std::string_view target)
{
    // A std::exception thrown while answering the failure is only logged, so it does not leave
    // routeGuarded.
    try {
        // After an answer has gone out, a 500 would be a second one, so the connection is closed
        // instead.
        if (once.answered()) {
            once.closeAfterAnswer();
        } else {
            ControllerBase::responseServerError(once, request);
        }
    } catch (const std::exception& e) {
        Router::errorLines().log("Cannot answer the failed request", spdlog::level::err,
                                 "Cannot answer the failed request {}: {}", requestText(target),
                                 requestText(std::string_view(e.what())));
    }
}

} // namespace

// The 52 routes in matching order.
Router::Router()
    : table{
          {"/api/ac/events", getEvents, DATABASE},
          {"/api/ac/events/live", getLiveEvents, DATABASE},
          {"/api/ac/event/{int:event_id}", getEvent, DATABASE},
          {"/api/ac/event/{int:event_id}/sessions", getSessions, DATABASE},
          {"/api/ac/event/{int:event_id}/session/latest", getLatestSession, DATABASE},
          {"/api/ac/events/{string:event_ids}/session/latest", getLatestSessionsFromList, DATABASE},
          {"/api/ac/session/{int:session_id}", getSession, DATABASE},
          {"/api/ac/session/{int:session_id}/stints", getSessionStints, DATABASE},
          {"/api/ac/stint/{int:session_stint_id}", getSessionStint, DATABASE},
          {"/api/ac/stint/{int:session_stint_id}/laps", getStintLaps, DATABASE},
          {"/api/ac/lap/{int:stint_lap_id}", getStintLap, DATABASE},
          {"/api/ac/users", getUsers, DATABASE},
          {"/api/ac/users/{string:user_ids}", getUsersFromList, DATABASE},
          {"/api/ac/user/{int:user_id}", getUser, DATABASE},
          {"/api/ac/user/{int:user_id}/summary", getDriverDetail, DATABASE},
          {"/api/ac/cars", getCars, DATABASE},
          {"/api/ac/cars/{string:car_ids}", getCarsFromList, DATABASE},
          {"/api/ac/session/{int:session_id}/cars", getSessionCars, DATABASE},
          {"/api/ac/event/{int:event_id}/cars", getEventCars, DATABASE},
          {"/api/ac/car/{int:car_id}", getCar, DATABASE},
          {"/api/ac/tracks", getTracks, DATABASE},
          {"/api/ac/track/{int:track_id}", getTrack, DATABASE},
          {"/api/ac/session/{int:session_id}/result/sectors", getSessionResultSectors, DATABASE},
          {"/api/ac/session/{int:session_id}/practice/result/standings", getSessionResultStandingsPractice,
           DATABASE},
          {"/api/ac/session/{int:session_id}/qualifying/result/standings", getSessionResultStandingsQuali,
           DATABASE},
          {"/api/ac/session/{int:session_id}/race/result/standings", getSessionResultStandingsRace, DATABASE},
          {"/api/ac/session/{int:session_id}/race/result/laps", getSessionResultLap, DATABASE},
          {"/api/ac/session/{int:session_id}/race/pitstops", getSessionResultPitstops, DATABASE},
          {"/api/ac/session/{int:session_id}/result/stints/team/{int:team_id}", getSessionResultTeamStint,
           DATABASE},
          {"/api/ac/session/{int:session_id}/result/stints/user/{int:user_id}/car/{int:car_id}",
           getSessionResultNonTeamStint, DATABASE},
          {"/api/ac/event/{int:event_id}/teams", getEventTeams, DATABASE},
          {"/api/ac/teams/{string:team_ids}", getTeamsFromList, DATABASE},
          {"/api/ac/team/{int:team_id}/members", getTeamMembers, DATABASE},
          {"/api/ac/bestlap/event/{int:event_id}/cars/{string:car_list}/page/{int:page_id}/entries/{int:per_page}",
           getBestlapFromEventAndCars, DATABASE},
          {"/api/ac/bestlap/track/{int:track_id}/cars/{string:car_list}/page/{int:page_id}/entries/{int:per_page}",
           getBestlapFromTrackAndCars, DATABASE},
          {"/api/ac/lap/summary/{int:lap_id}", getLapSummary, DATABASE},
          {"/api/ac/lap/telemetry/{int:lap_id}", getLapTelemetry, DATABASE},
          {"/result", redirectToLatestEventResult, DATABASE},
          {"/events", getEventsPage, NO_DATABASE},
          {"/", getEventsPage, NO_DATABASE},
          {"/ac/event/{int:event_id}/live", getLiveLeaderboardPage, NO_DATABASE},
          {"/ac/event/{int:event_id}/result", getResultPage, NO_DATABASE},
          {"/bestlap", getBestlapPage, NO_DATABASE},
          {"/driver", getDriverPage, NO_DATABASE},
          {"/analysis/lap/{int:lap_id}", getAnalysisPage, NO_DATABASE},
          {"/analysis/compare/lap1/{int:lap_id}/lap2/{int:lap_id}", getCompareAnalysisPage, NO_DATABASE},
          {"/analysis", getDefaultAnalysisPage, DATABASE},
          {"/images/{string:name}", getStaticImage, NO_DATABASE},
          {"/images/ac/track/{int:track_id}/preview", getTrackPreview, layoutNamesUnknown},
          {"/images/ac/track/{int:track_id}/map", getTrackMapSVG, layoutNamesUnknown},
          {"/images/ac/car/{int:car_id}/badge", getCarBadge, carNamesUnknown},
          {"/images/ac/car/{string:car_name}/livery/{string:livery_name}/preview", getCarLiveryPreview,
           NO_DATABASE},
      }
{
}

// Router's error lines share the one process-wide limiter of requestErrorLines.
Util::LogRateLimiter& Router::errorLines()
{
    return requestErrorLines();
}

const Router& Router::getInstance()
{
    // Built on the first call, once even with several threads calling, as the language guarantees
    // for a local static, and kept for the rest of the process.
    static const Router router;
    return router;
}

void Router::route(BaseSession& session, Request&& request)
{
    // false: this thread may read the database, so routeGuarded always deals with the request and
    // its result is not needed.
    routeGuarded(session, request, nullptr, false);
}

void Router::route(BaseSession& session, Request&& request, const Table& table)
{
    routeGuarded(session, request, &table, false);
}

bool Router::routeWithoutDatabase(BaseSession& session, const Request& request)
{
    // true: when the route needs the database, routeGuarded returns false before anything is sent,
    // leaving the request unanswered for the caller.
    return routeGuarded(session, request, nullptr, true);
}

bool Router::routeWithoutDatabase(BaseSession& session, const Request& request, const Table& table)
{
    return routeGuarded(session, request, &table, true);
}

bool Router::routeGuarded(BaseSession& session, const Request& request, const Table* table, bool ioThread)
{
    // A view into the request's target, valid as long as `request`, which outlives `once`.
    const std::string_view target(request.target().data(), request.target().size());
    AnswerOnce once(session, target);
    try {
        const Dispatch dispatch = resolve(request, target, table);
        // Nothing has been sent yet, so the caller still owns the whole answer.
        if (ioThread && dispatch.needsDatabase) {
            return false;
        }
        // A DatabaseBarrier is held for the handler's run only on an I/O thread.
        std::optional<ControllerBase::DatabaseBarrier> barrier;
        if (ioThread) {
            barrier.emplace();
        }
        answer(once, request, dispatch);
        // A handler that returned without sending still gets an answer: a 500 from answerFailure.
        if (!once.answered()) {
            errorLines().log("Request without answer", spdlog::level::err, "Request {} got no answer from its handler",
                             requestText(target));
            answerFailure(once, request, target);
        }
    } catch (const ControllerBase::DatabaseNeeded& e) {
        // This case is logged under its own heading, apart from other failures.
        errorLines().log("Request reached for the database on an I/O thread", spdlog::level::err,
                         "Failed to process request {}: {}", requestText(target), e.what());
        answerFailure(once, request, target);
    } catch (const std::exception& e) {
        errorLines().log("Failed to process request", spdlog::level::err, "Failed to process request {}: {}",
                         requestText(target), requestText(std::string_view(e.what())));
        answerFailure(once, request, target);
    }
    // true: the request got a handler's answer, a 400, a document file or a failure answer.
    return true;
}

bool Router::readsDatabase(const PathValues&)
{
    // The values are not looked at: every route marked DATABASE needs it, whatever it captured.
    return true;
}

std::string_view Router::pathOf(std::string_view target)
{
    // Everything before the first '?', or the whole target when there is none.
    return target.substr(0, target.find('?'));
}

bool Router::match(std::string_view pattern, std::string_view target, PathValues& values)
{
    // Cleared first so that a failed match leaves no values from an earlier route.
    values.clear();
    std::size_t p = 0;
    std::size_t t = 0;
    bool walked = true;
    // Each round takes one '/' from both texts and then one segment; it ends when both are used up
    // or a segment differs.
    while (walked && (p < pattern.size() || t < target.size())) {
        // Both must be at a '/' together: "/events" against "/events/" stops here, since the
        // pattern has ended, so a trailing slash does not match.
        if (p >= pattern.size() || t >= target.size() || pattern[p] != '/' || target[t] != '/') {
            walked = false;
            break;
        }
        ++p;
        ++t;
        // A '{' starting a segment takes the whole target segment, whatever its characters, even
        // empty: "/api/ac/event//sessions" gives the value "".
        if (p < pattern.size() && pattern[p] == '{') {
            // With no later '/', the value runs to the end of the target.
            const std::size_t valueEnd = std::min(target.find('/', t), target.size());
            values.emplace_back(target.substr(t, valueEnd - t));
            t = valueEnd;
            const std::size_t close = pattern.find('}', p);
            // A '{' without a '}' ends the walk as failed.
            walked = close != std::string_view::npos;
            p = walked ? close + 1 : pattern.size();
            continue;
        }
        // Literal characters are compared to the end of either segment; a '{' that does not start
        // a segment is compared as a plain character.
        while (t < target.size() && target[t] != '/' && p < pattern.size() && pattern[p] != '/') {
            if (pattern[p] != target[t]) {
                walked = false;
                break;
            }
            ++p;
            ++t;
        }
        // Both segments must end together: "/event" against "/events" fails here.
        const bool targetSegmentEnds = t == target.size() || target[t] == '/';
        const bool patternSegmentEnds = p == pattern.size() || pattern[p] == '/';
        walked = walked && targetSegmentEnds && patternSegmentEnds;
    }
    // A pattern with captures matches only through the walk.
    if (walked && !values.empty()) {
        return true;
    }
    values.clear();
    // Failed walks and patterns without captures end here with no values, and only an exactly
    // equal text matches, so "/" matches only "/".
    return pattern == target;
}

} // namespace Velmora::HTTP
