// The result routes of /api/ac/: race, qualifying and practice standings, the
// race lap chart, sector rankings and stint results of one session. Each
// handler checks its path values (400 unless they are numbers), builds the
// answer fresh from the database and answers it under its key.
#include <cstdint>
#include <string>

#include "ControllerBase.hpp"
#include "Router.hpp"
#include "RouteValues.hpp"
#include "db/Connection.hpp"
#include "model/Event.hpp"
#include "results/QualiStandingResultEntry.hpp"
#include "results/RaceLapResultEntry.hpp"
#include "results/RaceStandingResultEntry.hpp"
#include "results/SectorResult.hpp"
#include "results/StintResultEntry.hpp"

namespace Velmora::HTTP {

namespace {

using Build = std::string (*)(DB::Connection& connection, std::int64_t session_id);

// The session's table by team when its event is a team event, else by driver.
void answerSessionResult(BaseSession& session, const Request& request, const PathValues& values, const char* key,
                         Build byDriver, Build byTeam)
{
    PathIds::withId(session, request, values, [&](std::int64_t session_id) {
        DB::Connection& connection = ControllerBase::getConnection();
        const bool teamEvent = Model::Event::fromSessionId(connection, session_id).team_event;
        ControllerBase::responseOkRequest(session, request, key,
                                          (teamEvent ? byTeam : byDriver)(connection, session_id));
    });
}

template <typename Entry>
void answerStanding(BaseSession& session, const Request& request, const PathValues& values, const char* key)
{
    answerSessionResult(session, request, values, key, StandingResult<Entry>::buildNonTeamStanding,
                        StandingResult<Entry>::buildTeamStanding);
}

} // namespace

void Router::getSessionResultStandingsRace(BaseSession& session, const Request& request, const PathValues& values)
{
    answerStanding<RaceStandingResultEntry>(session, request, values, "standings");
}

void Router::getSessionResultStandingsQuali(BaseSession& session, const Request& request, const PathValues& values)
{
    answerStanding<QualiStandingResultEntry>(session, request, values, "standings");
}

void Router::getSessionResultStandingsPractice(BaseSession& session, const Request& request,
                                               const PathValues& values)
{
    answerStanding<QualiStandingResultEntry>(session, request, values, "standings");
}

void Router::getSessionResultLap(BaseSession& session, const Request& request, const PathValues& values)
{
    answerStanding<RaceLapResultEntry>(session, request, values, "laps");
}

void Router::getSessionResultSectors(BaseSession& session, const Request& request, const PathValues& values)
{
    answerSessionResult(session, request, values, "sectors", SectorResult::buildNonTeamSectors,
                        SectorResult::buildTeamSectors);
}

void Router::getSessionResultNonTeamStint(BaseSession& session, const Request& request, const PathValues& values)
{
    const auto ids = PathIds::several(values, 3); // session, driver, car
    if (!ids) {
        ControllerBase::responseBadRequest(session, request);
        return;
    }
    const std::string stints =
        StintResultEntry::build(ControllerBase::getConnection(), (*ids)[0], (*ids)[1], (*ids)[2]);
    ControllerBase::responseOkRequest(session, request, "stints", stints);
}

void Router::getSessionResultTeamStint(BaseSession& session, const Request& request, const PathValues& values)
{
    const auto ids = PathIds::several(values, 2); // session, team
    if (!ids) {
        ControllerBase::responseBadRequest(session, request);
        return;
    }
    const std::string stints = StintResultEntry::build(ControllerBase::getConnection(), (*ids)[0], (*ids)[1]);
    ControllerBase::responseOkRequest(session, request, "stints", stints);
}

} // namespace Velmora::HTTP
