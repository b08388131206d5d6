// The id-list routes of /api/ac/: one path value holding ids separated by ",".
#include <sstream>

#include "Router.hpp"
#include "api/ApiController.hpp"
#include "RouteValues.hpp"
#include "model/JsonObjectWriter.hpp"
#include "model/Session.hpp"

namespace Velmora::HTTP {

namespace {

using PathIds::Width;

// Each session in six lines: its id, its event, its type name and whether it is finished.
std::string latestSessionsList(const std::vector<Model::Session>& sessions)
{
    std::ostringstream list;
    list << "[";
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        const Model::Session& latest = sessions[i];
        list << (i == 0 ? "" : ",");
        Model::JsonObjectWriter(list)
            .member("session_id", latest.session_id)
            .member("event_id", latest.event_id)
            .member("type", Model::Session::SESSION_STR_MAP.at(static_cast<std::size_t>(latest.type)))
            .member("is_finished", latest.is_finished)
            .end();
    }
    list << "]";
    return list.str();
}

} // namespace

void Router::getCarsFromList(BaseSession& session, const Request& request, const PathValues& values)
{
    PathIds::withIdList(session, request, values, Width::INT32,
                        [&](const auto& ids) { ApiController::getCarsFromList(session, request, ids); });
}

void Router::getUsersFromList(BaseSession& session, const Request& request, const PathValues& values)
{
    PathIds::withIdList(session, request, values, Width::INT32,
                        [&](const auto& ids) { ApiController::getUsersFromList(session, request, ids); });
}

void Router::getTeamsFromList(BaseSession& session, const Request& request, const PathValues& values)
{
    PathIds::withIdList(session, request, values, Width::INT32,
                        [&](const auto& ids) { ApiController::getTeamsFromList(session, request, ids); });
}

// The newest session of each event, closed first when it has gone quiet.
void Router::getLatestSessionsFromList(BaseSession& session, const Request& request, const PathValues& values)
{
    PathIds::withIdList(session, request, values, Width::INT64, [&](const auto& ids) {
        const auto sessions = Model::Session::latestFromEvents(ControllerBase::getConnection(), ids);
        ControllerBase::responseOkRequest(session, request, "sessions", latestSessionsList(sessions));
    });
}

} // namespace Velmora::HTTP
