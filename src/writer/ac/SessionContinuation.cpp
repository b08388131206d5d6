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

namespace {

// The race server's latest row of the event when it is the reported session.
std::optional<Model::Session> latestRowOf(DB::Connection& connection, std::int64_t eventId,
                                          const std::string& raceServer, const ReportedSession& reported)
{
    std::optional<Model::Session> latest = Model::Session::latestFromEventAndServer(connection, eventId, raceServer);
    if (!latest || latest->type != reported.type || latest->name != reported.name ||
        !sameStart(latest->start_time, reported.serverStart)) {
        return std::nullopt;
    }
    return latest;
}

} // namespace

std::optional<Model::Session> rowToContinue(DB::Connection& connection, std::int64_t eventId,
                                            const std::string& raceServer, const ReportedSession& reported)
{
    std::optional<Model::Session> latest = latestRowOf(connection, eventId, raceServer, reported);
    if (!latest || latest->is_finished) {
        return std::nullopt;
    }
    return latest;
}

std::optional<Model::Session> rowJustEnded(DB::Connection& connection, std::int64_t eventId,
                                           const std::string& raceServer, const ReportedSession& reported)
{
    std::optional<Model::Session> latest = latestRowOf(connection, eventId, raceServer, reported);
    // A writer that ends a session stamps its end after the last activity it
    // recorded; closing a stale row writes is_finished alone.
    if (!latest || !latest->is_finished || latest->finish_time <= latest->last_activity) {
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
