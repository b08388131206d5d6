// ApiController: the record routes that do more than read one record.
#include <string>

#include "api/ApiController.hpp"
#include "api/RecordAnswer.hpp"
#include "ControllerBase.hpp"
#include "db/Select.hpp"
#include "db/Statement.hpp"
#include "model/JsonObjectWriter.hpp"
#include "model/Session.hpp"
#include "model/SessionFeed.hpp"
#include "model/SessionStint.hpp"
#include "model/StintLap.hpp"
#include "model/Tables.hpp"
#include "model/Team.hpp"
#include "model/TrackConfig.hpp"
#include "model/User.hpp"
#include "util/Util.hpp"

namespace Velmora::HTTP {

namespace {

// A text read straight from a result row as a JSON string; NULL as the letters NULL.
std::string textOrNull(const DB::Row& row, std::size_t index)
{
    return row.isNull(index) ? "\"NULL\"" : Model::JsonObjectWriter::quote(row.text(index, true));
}

} // namespace

void ApiController::getSessions(BaseSession& session, const Request& request, std::int64_t eventId)
{
    RecordAnswer::list(session, request, "sessions",
                       Model::Session::nonEmptyfromEvent(ControllerBase::getConnection(), eventId));
}

void ApiController::getLatestSession(BaseSession& session, const Request& request, std::int64_t eventId)
{
    DB::Connection& connection = ControllerBase::getConnection();
    auto latest = Model::Session::latestFromEvent(connection, eventId);
    if (!latest) {
        ControllerBase::responseNotFound(session, request);
        return;
    }
    latest->closeIfStale(connection, Util::currentSqlTimestamp());
    ControllerBase::responseOkRequest(session, request, "session", latest->toString());
}

void ApiController::getSession(BaseSession& session, const Request& request, std::int64_t sessionId)
{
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
    namespace feed = Model::session_feed_t_;
    DB::Statement pitExits("SELECT " + DB::qualified<feed::detail>() + " FROM " +
                           DB::quotedTable<Model::session_feed_t>() + " WHERE (" + DB::qualified<feed::session_id>() +
                           "=");
    pitExits.bind(sessionId)
        .append(") AND (" + DB::qualified<feed::type>() + "=")
        .bind(std::int64_t{Model::SessionFeed::PIT_EXIT})
        .append(") ORDER BY " + DB::qualified<feed::session_feed_id>() + " ASC");
    std::string list = "[";
    for (const DB::Row& row : pitExits.fetchAll(ControllerBase::getConnection(), 1)) {
        // The stored detail is a JSON object and goes out as it is; a missing
        // one would leave a hole in the list, so it is left out.
        const std::string detail = row.get<feed::detail>(0);
        if (detail.empty()) {
            continue;
        }
        list += (list.size() > 1 ? "," : "") + detail;
    }
    ControllerBase::responseOkRequest(session, request, "pitstops", list + "]");
}

void ApiController::getTeamMembers(BaseSession& session, const Request& request, std::int64_t teamId)
{
    namespace user = Model::user_t_;
    namespace member = Model::team_member_t_;
    DB::Statement members("SELECT " + DB::qualified<user::user_id>() + ", " + DB::qualified<user::name>() + ", " +
                          DB::qualified<user::country>() + ", " + DB::qualified<member::role>() + " FROM " +
                          DB::quotedTable<Model::user_t>() + " INNER JOIN " +
                          DB::quotedTable<Model::team_member_t>() + " ON " + DB::qualified<user::user_id>() + "=" +
                          DB::qualified<member::user_id>() + " WHERE (" + DB::qualified<member::team_id>() + "=");
    members.bind(teamId).append(") AND (" + DB::qualified<member::active>() + "=").bind(std::int64_t{1}).append(")");
    std::string list = "[";
    for (const DB::Row& row : members.fetchAll(ControllerBase::getConnection(), 4)) {
        list += list.size() == 1 ? " " : ",";
        list += "{  \"user_id\":" + std::to_string(row.get<user::user_id>(0)) + ", \"name\":" + textOrNull(row, 1) +
                ", \"country\":" + textOrNull(row, 2) + ", \"role\":" + textOrNull(row, 3) + "}";
    }
    ControllerBase::responseOkRequest(session, request, "members", list + "]");
}

void ApiController::redirectToLatestEventResult(BaseSession& session, const Request& request)
{
    using EventId = Model::event_t_::event_id;
    const auto newest = DB::Select<Model::event_t>()
                            .orderBy<EventId>(DB::Order::DESC)
                            .limit(1)
                            .fetchFirst(ControllerBase::getConnection());
    if (!newest) {
        ControllerBase::responseRedirectRequest(session, request, "/");
        return;
    }
    ControllerBase::responseRedirectRequest(session, request,
                                            "/ac/event/" + std::to_string(newest->get<EventId>()) + "/result");
}

} // namespace Velmora::HTTP
