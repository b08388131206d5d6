// ApiController: the record routes that do more than read one record.
#include <string>

#include "api/ApiController.hpp"
#include "api/RecordAnswer.hpp"
#include "ControllerBase.hpp"
#include "db/Select.hpp"
#include "model/JsonObjectWriter.hpp"
#include "model/Session.hpp"
#include "model/SessionFeed.hpp"
#include "model/SessionStint.hpp"
#include "model/StintLap.hpp"
#include "model/Tables.hpp"
#include "model/Team.hpp"
#include "model/TeamMember.hpp"
#include "model/TrackConfig.hpp"
#include "model/User.hpp"
#include "util/Util.hpp"

namespace Velmora::HTTP {

// The event id goes straight to Session::nonEmptyfromEvent, which decides which sessions are
// listed; an event with none still gets 200 with the list that call returns.
void ApiController::getSessions(BaseSession& session, const Request& request, std::int64_t eventId)
{
    RecordAnswer::list(session, request, "sessions",
                       Model::Session::nonEmptyfromEvent(ControllerBase::getConnection(), eventId));
}

void ApiController::getLatestSession(BaseSession& session, const Request& request, std::int64_t eventId)
{
    // One connection serves both the read and closeIfStale, so both run on this thread's own
    // connection.
    DB::Connection& connection = ControllerBase::getConnection();
    auto latest = Model::Session::latestFromEvent(connection, eventId);
    // An event without sessions gets 404, and the return keeps a second answer from going out.
    if (!latest) {
        ControllerBase::responseNotFound(session, request);
        return;
    }
    // The record is written only after closeIfStale has run with the current time, so whatever
    // that call changes in it is part of the answer.
    latest->closeIfStale(connection, Util::currentSqlTimestamp());
    ControllerBase::responseOkRequest(session, request, "session", latest->toString());
}

void ApiController::getSession(BaseSession& session, const Request& request, std::int64_t sessionId)
{
    // Unlike getLatestSession, there is no 404 here: an id without a row is still answered 200
    // with the record as byId leaves it.
    RecordAnswer::byId<Model::Session>(session, request, sessionId, "session");
}

void ApiController::getSessionStints(BaseSession& session, const Request& request, std::int64_t sessionId)
{
    RecordAnswer::list(session, request, "session_stints",
                       Model::SessionStint::fromSessionId(ControllerBase::getConnection(), sessionId));
}

void ApiController::getStintLaps(BaseSession& session, const Request& request, std::int64_t stintId)
{
    RecordAnswer::list(session, request, "stint_laps",
                       Model::StintLap::fromSessionStint(ControllerBase::getConnection(), stintId));
}

void ApiController::getUsers(BaseSession& session, const Request& request)
{
    // Whole table, no filter; it uses the same key "users" as getUsersFromList, whose objects
    // carry only the id and name.
    RecordAnswer::list(session, request, "users", Model::User::getAll(ControllerBase::getConnection()));
}

void ApiController::getTracks(BaseSession& session, const Request& request)
{
    RecordAnswer::list(session, request, "tracks", Model::TrackConfig::getAll(ControllerBase::getConnection()));
}

void ApiController::getEventTeams(BaseSession& session, const Request& request, std::int64_t eventId)
{
    RecordAnswer::list(session, request, "teams", Model::Team::fromEvent(ControllerBase::getConnection(), eventId));
}

void ApiController::getSessionResultPitstops(BaseSession& session, const Request& request, std::int64_t sessionId)
{
    std::string list = "[";
    // Details are already JSON text, so they are joined by hand rather than through
    // RecordAnswer::list.
    for (const std::string& detail : Model::SessionFeed::pitExitDetails(ControllerBase::getConnection(), sessionId)) {
        // The stored detail is a JSON object and goes out as it is; a missing
        // one would leave a hole in the list, so it is left out.
        if (detail.empty()) {
            continue;
        }
        // The comma test looks at the text, not the index, so skipped details add none: details
        // "", {a}, {b} give "[" then "[{a}" then "[{a},{b}".
        list += (list.size() > 1 ? "," : "") + detail;
    }
    ControllerBase::responseOkRequest(session, request, "pitstops", list + "]");
}

void ApiController::getTeamMembers(BaseSession& session, const Request& request, std::int64_t teamId)
{
    using Model::JsonObjectWriter;
    std::string list = "[";
    for (const auto& member : Model::TeamMember::activeMembersOfTeam(ControllerBase::getConnection(), teamId)) {
        // The first member gets a space and later ones a comma: two members give "[ {..},{..}]",
        // and none give "[]".
        list += list.size() == 1 ? " " : ",";
        // A NULL role is written as the letters NULL, as the pages expect.
        list += "{  \"user_id\":" + std::to_string(member.user_id) + ", \"name\":" +
                JsonObjectWriter::quote(member.name) + ", \"country\":" + JsonObjectWriter::quote(member.country) +
                ", \"role\":" + (member.role ? JsonObjectWriter::quote(*member.role) : "\"NULL\"") + "}";
    }
    ControllerBase::responseOkRequest(session, request, "members", list + "]");
}

void ApiController::redirectToLatestEventResult(BaseSession& session, const Request& request)
{
    using EventId = Model::event_t_::event_id;
    // Newest means the highest event_id, not the latest date; limit(1) with fetchFirst reads just
    // that row.
    const auto newest = DB::Select<Model::event_t>()
                            .orderBy<EventId>(DB::Order::DESC)
                            .limit(1)
                            .fetchFirst(ControllerBase::getConnection());
    if (!newest) {
        ControllerBase::responseRedirectRequest(session, request, "/");
        return;
    }
    // Event 42, say, redirects to "/ac/event/42/result".
    ControllerBase::responseRedirectRequest(session, request,
                                            "/ac/event/" + std::to_string(newest->get<EventId>()) + "/result");
}

} // namespace Velmora::HTTP
