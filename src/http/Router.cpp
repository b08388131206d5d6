#include "Router.hpp"

#include <exception>
#include <filesystem>

#include <spdlog/spdlog.h>

#include "BeastMessages.hpp"
#include "ControllerBase.hpp"
#include "RequestErrorLines.hpp"

namespace Velmora::HTTP {

namespace http = boost::beast::http;

namespace {

// Passes the first answer of a request to the connection and refuses any
// later one: a second answer would corrupt the connection's stream.
class AnswerOnce final : public BaseSession {
public:
    AnswerOnce(BaseSession& connection, const std::string& target) : connection(connection), target(target) {}

    void send(StringResponse&& response) override { forward(std::move(response)); }
    void send(FileResponse&& response) override { forward(std::move(response)); }
    void send(EmptyResponse&& response) override { forward(std::move(response)); }
    void send(PreparedFileAnswer&& answer) override { forward(std::move(answer)); }
    void closeAfterAnswer() override { connection.closeAfterAnswer(); }
    const ServerResources& resources() const override { return connection.resources(); }

    bool answered() const { return answered_; }

private:
    template <class Response>
    void forward(Response&& response)
    {
        if (answered_) {
            Router::errorLines().log("Request answered twice", spdlog::level::err,
                                     "Request {} was answered twice; the second answer is dropped", target);
            connection.closeAfterAnswer();
            return;
        }
        answered_ = true;
        connection.send(std::move(response));
    }

    BaseSession& connection;
    const std::string& target;
    bool answered_ = false;
};

bool isRefused(const Request& request, std::string_view target)
{
    const http::verb method = request.method();
    if (method != http::verb::get && method != http::verb::head) {
        return true;
    }
    return target.empty() || target.front() != '/' || target.starts_with("//") ||
           target.find("..") != std::string_view::npos;
}

// The file the path names below the document root; a folder's index.html
// for a path ending in "/".
std::filesystem::path documentPath(std::string_view path)
{
    std::filesystem::path file(path.substr(1));
    if (path.ends_with('/')) {
        file /= "index.html";
    }
    return file;
}

void dispatch(BaseSession& session, const Request& request, std::string_view target)
{
    if (isRefused(request, target)) {
        ControllerBase::responseBadRequest(session, request);
        return;
    }
    const std::string_view path = Router::pathOf(target);
    PathValues values;
    for (const auto& [pattern, handler] : Router::getInstance().routes()) {
        if (Router::match(pattern, path, values)) {
            handler(session, request, values);
            return;
        }
    }
    ControllerBase::responseDocumentFile(session, request, documentPath(path));
}

// The last resort of a failed request: the 500 answer when nothing was sent
// yet, else a closed connection.
void answerFailure(AnswerOnce& once, const Request& request, const std::string& target)
{
    try {
        if (once.answered()) {
            once.closeAfterAnswer();
        } else {
            ControllerBase::responseServerError(once, request);
        }
    } catch (const std::exception& e) {
        Router::errorLines().log("Cannot answer the failed request", spdlog::level::err,
                                 "Cannot answer the failed request {}: {}", target, e.what());
    }
}

} // namespace

// The 52 routes in matching order.
Router::Router()
    : table{
          {"/api/ac/events", getEvents},
          {"/api/ac/events/live", getLiveEvents},
          {"/api/ac/event/{int:event_id}", getEvent},
          {"/api/ac/event/{int:event_id}/sessions", getSessions},
          {"/api/ac/event/{int:event_id}/session/latest", getLatestSession},
          {"/api/ac/events/{string:event_ids}/session/latest", getLatestSessionsFromList},
          {"/api/ac/session/{int:session_id}", getSession},
          {"/api/ac/session/{int:session_id}/stints", getSessionStints},
          {"/api/ac/stint/{int:session_stint_id}", getSessionStint},
          {"/api/ac/stint/{int:session_stint_id}/laps", getStintLaps},
          {"/api/ac/lap/{int:stint_lap_id}", getStintLap},
          {"/api/ac/users", getUsers},
          {"/api/ac/users/{string:user_ids}", getUsersFromList},
          {"/api/ac/user/{int:user_id}", getUser},
          {"/api/ac/user/{int:user_id}/summary", getDriverDetail},
          {"/api/ac/cars", getCars},
          {"/api/ac/cars/{string:car_ids}", getCarsFromList},
          {"/api/ac/session/{int:session_id}/cars", getSessionCars},
          {"/api/ac/event/{int:event_id}/cars", getEventCars},
          {"/api/ac/car/{int:car_id}", getCar},
          {"/api/ac/tracks", getTracks},
          {"/api/ac/track/{int:track_id}", getTrack},
          {"/api/ac/session/{int:session_id}/result/sectors", getSessionResultSectors},
          {"/api/ac/session/{int:session_id}/practice/result/standings", getSessionResultStandingsPractice},
          {"/api/ac/session/{int:session_id}/qualifying/result/standings", getSessionResultStandingsQuali},
          {"/api/ac/session/{int:session_id}/race/result/standings", getSessionResultStandingsRace},
          {"/api/ac/session/{int:session_id}/race/result/laps", getSessionResultLap},
          {"/api/ac/session/{int:session_id}/race/pitstops", getSessionResultPitstops},
          {"/api/ac/session/{int:session_id}/result/stints/team/{int:team_id}", getSessionResultTeamStint},
          {"/api/ac/session/{int:session_id}/result/stints/user/{int:user_id}/car/{int:car_id}",
           getSessionResultNonTeamStint},
          {"/api/ac/event/{int:event_id}/teams", getEventTeams},
          {"/api/ac/teams/{string:team_ids}", getTeamsFromList},
          {"/api/ac/team/{int:team_id}/members", getTeamMembers},
          {"/api/ac/bestlap/event/{int:event_id}/cars/{string:car_list}/page/{int:page_id}/entries/{int:per_page}",
           getBestlapFromEventAndCars},
          {"/api/ac/bestlap/track/{int:track_id}/cars/{string:car_list}/page/{int:page_id}/entries/{int:per_page}",
           getBestlapFromTrackAndCars},
          {"/api/ac/lap/summary/{int:lap_id}", getLapSummary},
          {"/api/ac/lap/telemetry/{int:lap_id}", getLapTelemetry},
          {"/result", redirectToLatestEventResult},
          {"/events", getEventsPage},
          {"/", getEventsPage},
          {"/ac/event/{int:event_id}/live", getLiveLeaderboardPage},
          {"/ac/event/{int:event_id}/result", getResultPage},
          {"/bestlap", getBestlapPage},
          {"/driver", getDriverPage},
          {"/analysis/lap/{int:lap_id}", getAnalysisPage},
          {"/analysis/compare/lap1/{int:lap_id}/lap2/{int:lap_id}", getCompareAnalysisPage},
          {"/analysis", getDefaultAnalysisPage},
          {"/images/{string:name}", getStaticImage},
          {"/images/ac/track/{int:track_id}/preview", getTrackPreview},
          {"/images/ac/track/{int:track_id}/map", getTrackMapSVG},
          {"/images/ac/car/{int:car_id}/badge", getCarBadge},
          {"/images/ac/car/{string:car_name}/livery/{string:livery_name}/preview", getCarLiveryPreview},
      }
{
}

Util::LogRateLimiter& Router::errorLines()
{
    return requestErrorLines();
}

const Router& Router::getInstance()
{
    static const Router router;
    return router;
}

void Router::route(BaseSession& session, Request&& request)
{
    routeGuarded(session, request);
}

bool Router::routeWithoutDatabase(BaseSession& session, const Request& request)
{
    const ControllerBase::DatabaseBarrier barrier;
    return routeGuarded(session, request);
}

// Dispatches the request inside the failure guard; false when it reached for
// the database under a barrier before anything was sent.
bool Router::routeGuarded(BaseSession& session, const Request& request)
{
    const std::string target(request.target());
    AnswerOnce once(session, target);
    try {
        dispatch(once, request, target);
        if (!once.answered()) {
            errorLines().log("Request without answer", spdlog::level::err, "Request {} got no answer from its handler",
                             target);
            answerFailure(once, request, target);
        }
    } catch (const ControllerBase::DatabaseNeeded&) {
        if (!once.answered()) {
            return false;
        }
        errorLines().log("Failed to process request", spdlog::level::err, "Failed to process request {}: {}", target,
                         "the handler answered, then reached for the database");
        answerFailure(once, request, target);
    } catch (const std::exception& e) {
        errorLines().log("Failed to process request", spdlog::level::err, "Failed to process request {}: {}", target,
                         e.what());
        answerFailure(once, request, target);
    }
    return true;
}

std::string_view Router::pathOf(std::string_view target)
{
    return target.substr(0, target.find('?'));
}

bool Router::match(std::string_view pattern, std::string_view target, PathValues& values)
{
    values.clear();
    std::size_t p = 0;
    std::size_t t = 0;
    bool walked = true;
    while (walked && (p < pattern.size() || t < target.size())) {
        if (p >= pattern.size() || t >= target.size() || pattern[p] != '/' || target[t] != '/') {
            walked = false;
            break;
        }
        ++p;
        ++t;
        if (p < pattern.size() && pattern[p] == '{') {
            const std::size_t valueEnd = std::min(target.find('/', t), target.size());
            values.emplace_back(target.substr(t, valueEnd - t));
            t = valueEnd;
            const std::size_t close = pattern.find('}', p);
            walked = close != std::string_view::npos;
            p = walked ? close + 1 : pattern.size();
            continue;
        }
        while (t < target.size() && target[t] != '/' && p < pattern.size() && pattern[p] != '/') {
            if (pattern[p] != target[t]) {
                walked = false;
                break;
            }
            ++p;
            ++t;
        }
        const bool targetSegmentEnds = t == target.size() || target[t] == '/';
        const bool patternSegmentEnds = p == pattern.size() || pattern[p] == '/';
        walked = walked && targetSegmentEnds && patternSegmentEnds;
    }
    if (walked && !values.empty()) {
        return true;
    }
    values.clear();
    return pattern == target;
}

} // namespace Velmora::HTTP
