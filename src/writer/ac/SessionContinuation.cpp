#include "ac/SessionContinuation.hpp"

#include <spdlog/spdlog.h>

#include "model/Session.hpp"
#include "model/SessionStint.hpp"

namespace Velmora::AC::SessionContinuation {

void finishLeftoverRows(DB::Connection& connection, const std::vector<std::string>& raceServerNames,
                        std::int64_t keepSessionId)
{
    for (const Model::Session& row : Model::Session::unfinishedFromServers(connection, raceServerNames)) {
        if (row.session_id == keepSessionId) {
            continue;
        }
        spdlog::info("Finishing the {} session {} of event: {} that an earlier run left unfinished",
                     Model::Session::SESSION_STR_MAP.at(row.type), row.session_id, row.event_id);
        Model::Session::finishAtLastLap(connection, row.session_id);
    }
    // Session by session: each statement locks the rows of its session alone.
    for (const std::int64_t sessionId : Model::Session::withOpenStintsFromServers(connection, raceServerNames)) {
        if (sessionId != keepSessionId) {
            // A row the web server closed while no writer recorded it ends
            // with its laps too; a row a writer ended keeps its finish.
            Model::Session::finishAtLastLap(connection, sessionId);
            Model::SessionStint::finishOpenStintsAtLastLap(connection, sessionId);
        }
    }
}

} // namespace Velmora::AC::SessionContinuation
