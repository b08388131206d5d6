// The result routes of /api/ac/: race, qualifying and practice standings, the
// race lap chart, sector rankings and stint results of one session. Each
// handler checks its path values (400 unless they are numbers), reads the
// session's validator, and answers the text kept for it in the server's
// ResultCache, building it from the database when none is kept.
#include <cstdint>
#include <string>

#include "ControllerBase.hpp"
#include "ResultCache.hpp"
#include "Router.hpp"
#include "RouteValues.hpp"
#include "ServerResources.hpp"
#include "db/Connection.hpp"
#include "model/Event.hpp"
#include "results/QualiStandingResultEntry.hpp"
#include "results/RaceLapResultEntry.hpp"
#include "results/RaceStandingResultEntry.hpp"
#include "results/ResultValidator.hpp"
#include "results/SectorResult.hpp"
#include "results/StintResultEntry.hpp"

namespace Velmora::HTTP {

namespace {

using Build = std::string (*)(DB::Connection& connection, std::int64_t session_id);

// Answers under `key` the text kept as "session/<id>/<kind>" for the
// session's validator, or the one `build(connection)` makes. The validator is
// read first: a text built from newer data is only rebuilt once more.
template <typename BuildText>
void answerKept(BaseSession& session, const Request& request, const char* key, std::int64_t session_id,
                const std::string& kind, BuildText build)
{
    DB::Connection& connection = ControllerBase::getConnection();
    const std::string validator = ResultValidator::ofSession(connection, session_id);
    const std::string cacheKey = "session/" + std::to_string(session_id) + "/" + kind;
    const auto text = session.resources().results.obtainText(cacheKey, validator, [&] { return build(connection); });
    ControllerBase::responseOkRequest(session, request, key, *text);
}

// The session's table by team when its event is a team event, else by driver.
void answerSessionResult(BaseSession& session, const Request& request, const PathValues& values, const char* key,
                         const char* kind, Build byDriver, Build byTeam)
{
    PathIds::withId(session, request, values, [&](std::int64_t session_id) {
        answerKept(session, request, key, session_id, kind, [&](DB::Connection& connection) {
            const bool teamEvent = Model::Event::fromSessionId(connection, session_id).team_event;
            return (teamEvent ? byTeam : byDriver)(connection, session_id);
        });
    });
}

template <typename Entry>
void answerStanding(BaseSession& session, const Request& request, const PathValues& values, const char* key,
                    const char* kind)
{
    answerSessionResult(session, request, values, key, kind, StandingResult<Entry>::buildNonTeamStanding,
                        StandingResult<Entry>::buildTeamStanding);
}

} // namespace

void Router::getSessionResultStandingsRace(BaseSession& session, const Request& request, const PathValues& values)
{
    answerStanding<RaceStandingResultEntry>(session, request, values, "standings", "race");
}

void Router::getSessionResultStandingsQuali(BaseSession& session, const Request& request, const PathValues& values)
{
    answerStanding<QualiStandingResultEntry>(session, request, values, "standings", "quali");
}

void Router::getSessionResultStandingsPractice(BaseSession& session, const Request& request,
                                               const PathValues& values)
{
    answerStanding<QualiStandingResultEntry>(session, request, values, "standings", "practice");
}

void Router::getSessionResultLap(BaseSession& session, const Request& request, const PathValues& values)
{
    answerStanding<RaceLapResultEntry>(session, request, values, "laps", "laps");
}

void Router::getSessionResultSectors(BaseSession& session, const Request& request, const PathValues& values)
{
    answerSessionResult(session, request, values, "sectors", "sectors", SectorResult::buildNonTeamSectors,
                        SectorResult::buildTeamSectors);
}

void Router::getSessionResultNonTeamStint(BaseSession& session, const Request& request, const PathValues& values)
{
    const auto ids = PathIds::several(values, 3); // session, driver, car
    if (!ids) {
        ControllerBase::responseBadRequest(session, request);
        return;
    }
    const std::string kind = "stints/user/" + std::to_string((*ids)[1]) + "/car/" + std::to_string((*ids)[2]);
    answerKept(session, request, "stints", (*ids)[0], kind, [&](DB::Connection& connection) {
        return StintResultEntry::build(connection, (*ids)[0], (*ids)[1], (*ids)[2]);
    });
}

void Router::getSessionResultTeamStint(BaseSession& session, const Request& request, const PathValues& values)
{
    const auto ids = PathIds::several(values, 2); // session, team
    if (!ids) {
        ControllerBase::responseBadRequest(session, request);
        return;
    }
    answerKept(session, request, "stints", (*ids)[0], "stints/team/" + std::to_string((*ids)[1]),
               [&](DB::Connection& connection) { return StintResultEntry::build(connection, (*ids)[0], (*ids)[1]); });
}

} // namespace Velmora::HTTP
