#include "ac/SessionContinuation.hpp"

#include <spdlog/spdlog.h>

#include "model/Session.hpp"
#include "model/SessionStint.hpp"

namespace Velmora::AC::SessionContinuation {

void finishLeftoverRows(DB::Connection& connection, std::int64_t eventId, const std::string& raceServer,
                        std::int64_t keepSessionId)
{
    for (Model::Session& row : Model::Session::unfinishedFromEventAndServer(connection, eventId, raceServer)) {
        if (row.session_id == keepSessionId) {
            continue;
        }
        spdlog::info("Finishing the {} session {} of event: {} that an earlier run left unfinished",
                     Model::Session::SESSION_STR_MAP.at(row.type), row.session_id, eventId);
        // The last moment a writer knew it running is as near its end as is known.
        row.is_finished = true;
        row.finish_time = row.last_activity;
        row.save(connection);
    }
    // Session by session: each statement locks the stints of its session alone.
    for (const std::int64_t sessionId :
         Model::Session::withOpenStintsFromEventAndServer(connection, eventId, raceServer)) {
        if (sessionId != keepSessionId) {
            Model::SessionStint::finishOpenStintsAtLastLap(connection, sessionId);
        }
    }
}

} // namespace Velmora::AC::SessionContinuation
