// The record routes of /api/ac/: one record by id and the plain lists. Each
// handler checks its path value (400 unless it is one number) and answers
// itself or hands the id to ApiController.
#include "Router.hpp"
#include "api/ApiController.hpp"
#include "RouteValues.hpp"
#include "api/RecordAnswer.hpp"
#include "model/Car.hpp"
#include "model/Event.hpp"
#include "model/SessionStint.hpp"
#include "model/StintLap.hpp"
#include "model/TrackConfig.hpp"
#include "model/User.hpp"

namespace Velmora::HTTP {

// --- lists without an id: the path values are not looked at --------------------------

void Router::getEvents(BaseSession& session, const Request& request, const PathValues&)
{
    // The path values are ignored, so no request to this route is refused with 400; it lists every
    // event Event::getAll returns.
    RecordAnswer::list(session, request, "events", Model::Event::getAll(ControllerBase::getConnection()));
}

void Router::getLiveEvents(BaseSession& session, const Request& request, const PathValues&)
{
    // Same key "events" as getEvents, so pages read both answers alike; only the selection
    // differs.
    RecordAnswer::list(session, request, "events", Model::Event::getLiveEvents(ControllerBase::getConnection()));
}

void Router::getCars(BaseSession& session, const Request& request, const PathValues&)
{
    // Read straight from the database each time, unlike getCarsFromList, which goes through the
    // thread's car cache.
    RecordAnswer::list(session, request, "cars", Model::Car::getAll(ControllerBase::getConnection()));
}

void Router::getUsers(BaseSession& session, const Request& request, const PathValues&)
{
    // The work is in ApiController; this handler only forwards.
    ApiController::getUsers(session, request);
}

void Router::getTracks(BaseSession& session, const Request& request, const PathValues&)
{
    ApiController::getTracks(session, request);
}

void Router::redirectToLatestEventResult(BaseSession& session, const Request& request, const PathValues&)
{
    // ApiController picks the newest event and sends the 302; nothing here reads the path.
    ApiController::redirectToLatestEventResult(session, request);
}

// --- one record by id ------------------------------------------------------------------

void Router::getEvent(BaseSession& session, const Request& request, const PathValues& values)
{
    // No width is passed, so withId's own default applies to the id, unlike the lap routes, which
    // ask for INT32.
    PathIds::withId(session, request, values,
                    [&](std::int64_t id) { RecordAnswer::byId<Model::Event>(session, request, id, "event"); });
}

void Router::getSession(BaseSession& session, const Request& request, const PathValues& values)
{
    // Goes through ApiController but ends in the same RecordAnswer::byId as the other single
    // records.
    PathIds::withId(session, request, values,
                    [&](std::int64_t id) { ApiController::getSession(session, request, id); });
}

void Router::getSessionStint(BaseSession& session, const Request& request, const PathValues& values)
{
    // Key "session_stint" here, "session_stints" for the list of a session.
    PathIds::withId(session, request, values, [&](std::int64_t id) {
        RecordAnswer::byId<Model::SessionStint>(session, request, id, "session_stint");
    });
}

void Router::getStintLap(BaseSession& session, const Request& request, const PathValues& values)
{
    // Key "stint_lap"; the lap's summary and telemetry have their own handlers, getLapSummary and
    // getLapTelemetry.
    PathIds::withId(session, request, values,
                    [&](std::int64_t id) { RecordAnswer::byId<Model::StintLap>(session, request, id, "stint_lap"); });
}

void Router::getUser(BaseSession& session, const Request& request, const PathValues& values)
{
    // Like every byId route here, an id with no row is answered 200, not 404.
    PathIds::withId(session, request, values,
                    [&](std::int64_t id) { RecordAnswer::byId<Model::User>(session, request, id, "user"); });
}

void Router::getCar(BaseSession& session, const Request& request, const PathValues& values)
{
    PathIds::withId(session, request, values,
                    [&](std::int64_t id) { RecordAnswer::byId<Model::Car>(session, request, id, "car"); });
}

void Router::getTrack(BaseSession& session, const Request& request, const PathValues& values)
{
    PathIds::withId(session, request, values,
                    [&](std::int64_t id) { RecordAnswer::byId<Model::TrackConfig>(session, request, id, "track"); });
}

// --- lists of one event, session, stint or team ---------------------------------------------

void Router::getSessions(BaseSession& session, const Request& request, const PathValues& values)
{
    // The one id is an event id; the sessions listed are that event's.
    PathIds::withId(session, request, values,
                    [&](std::int64_t id) { ApiController::getSessions(session, request, id); });
}

void Router::getLatestSession(BaseSession& session, const Request& request, const PathValues& values)
{
    // The only route in this file that answers 404 for a well-formed id without data.
    PathIds::withId(session, request, values,
                    [&](std::int64_t id) { ApiController::getLatestSession(session, request, id); });
}

void Router::getSessionStints(BaseSession& session, const Request& request, const PathValues& values)
{
    PathIds::withId(session, request, values,
                    [&](std::int64_t id) { ApiController::getSessionStints(session, request, id); });
}

void Router::getStintLaps(BaseSession& session, const Request& request, const PathValues& values)
{
    // The id here is a stint id, not a session id.
    PathIds::withId(session, request, values,
                    [&](std::int64_t id) { ApiController::getStintLaps(session, request, id); });
}

void Router::getSessionCars(BaseSession& session, const Request& request, const PathValues& values)
{
    PathIds::withId(session, request, values, [&](std::int64_t id) {
        // Same key "cars" as getCars, filtered to the session's cars.
        RecordAnswer::list(session, request, "cars", Model::Car::fromSessionId(ControllerBase::getConnection(), id));
    });
}

void Router::getEventCars(BaseSession& session, const Request& request, const PathValues& values)
{
    PathIds::withId(session, request, values, [&](std::int64_t id) {
        // The event's cars, under the same key "cars".
        RecordAnswer::list(session, request, "cars", Model::Car::fromEventId(ControllerBase::getConnection(), id));
    });
}

void Router::getSessionResultPitstops(BaseSession& session, const Request& request, const PathValues& values)
{
    // The id is a session id, handed on to ApiController unchanged.
    PathIds::withId(session, request, values,
                    [&](std::int64_t id) { ApiController::getSessionResultPitstops(session, request, id); });
}

void Router::getEventTeams(BaseSession& session, const Request& request, const PathValues& values)
{
    // Under key "teams", with full records, while getTeamsFromList answers compact ones under the
    // same key.
    PathIds::withId(session, request, values,
                    [&](std::int64_t id) { ApiController::getEventTeams(session, request, id); });
}

void Router::getTeamMembers(BaseSession& session, const Request& request, const PathValues& values)
{
    // The id is a team id; a team with no active members gets "[]".
    PathIds::withId(session, request, values,
                    [&](std::int64_t id) { ApiController::getTeamMembers(session, request, id); });
}

} // namespace Velmora::HTTP
