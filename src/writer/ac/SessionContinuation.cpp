#include "ac/SessionContinuation.hpp"

#include <spdlog/spdlog.h>

#include "model/SessionStint.hpp"

namespace Velmora::AC::SessionContinuation {

Util::TimePoint serverSessionStart(Util::TimePoint now, std::int32_t elapsedMs)
{
    return now - std::chrono::milliseconds(elapsedMs);
}

bool sameStart(Util::TimePoint a, Util::TimePoint b)
{
    return (a > b ? a - b : b - a) <= START_TOLERANCE;
}

std::optional<Model::Session> rowToContinue(DB::Connection& connection, std::int64_t eventId,
                                            const std::string& raceServer, Model::Session::SESSION_TYPE type,
                                            const std::string& name, Util::TimePoint serverStart)
{
    std::optional<Model::Session> latest = Model::Session::latestFromEventAndServer(connection, eventId, raceServer);
    if (!latest || latest->is_finished || latest->type != type || latest->name != name ||
        !sameStart(latest->start_time, serverStart)) {
        return std::nullopt;
    }
    return latest;
}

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
        Model::SessionStint::finishOpenStintsAtLastLap(connection, row.session_id);
    }
}

} // namespace Velmora::AC::SessionContinuation
