#include "ac/GameState.hpp"

#include <stdexcept>

#include "util/Util.hpp"

namespace Velmora::AC {

GameState::UserState::UserState()
    : telemetry(0)
{
    const auto now = Util::currentSqlTimestamp();
    stint.started_at = now;
    stint.finished_at = now;
    lap.finished_at = now;
}

LB::LeaderBoardID GameState::UserState::leaderBoardId() const
{
    return LB::LeaderBoardID{teamId, user.user_id, car.car_id};
}

GameState::GameState(std::string eventName, std::string liveBaseUrl, std::int32_t leaderBoardPort,
                     bool lapTelemetryEnabled, ServerConfig serverConfig)
    : liveBaseUrl(std::move(liveBaseUrl))
    , leaderBoardPort(leaderBoardPort)
    , lapTelemetryEnabled(lapTelemetryEnabled)
    , eventName(std::move(eventName))
    , serverConfig(std::move(serverConfig))
{
}

void GameState::handleNewSessionInfo(DB::Connection&, const UDP::Session&)
{
    throw std::logic_error("handleNewSessionInfo: not built yet");
}

void GameState::clearSessionState(DB::Connection&)
{
    throw std::logic_error("clearSessionState: not built yet");
}

void GameState::pushNewStintLap(std::size_t carId, std::int64_t stintId)
{
    UserState& slot = userStates.at(carId);
    Model::StintLap lap;
    lap.stint_id = stintId;
    lap.tyre = slot.tyre;
    // Holds the lap's start until the lap completes.
    lap.finished_at = Util::currentSqlTimestamp();
    slot.lap = std::move(lap);
}

} // namespace Velmora::AC
