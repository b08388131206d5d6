#include "ac/GameStateSupport.hpp"

#include <spdlog/spdlog.h>

#include "ac/GameState.hpp"
#include "util/Util.hpp"

namespace Velmora::AC::GameStateSupport {

bool isCleanLap(const Model::StintLap& lap)
{
    return lap.time != 0 && lap.cuts == 0 && lap.crashes == 0;
}

void keepBest(std::int32_t& best, std::int32_t time)
{
    if (best == 0 || (time != 0 && time < best)) {
        best = time;
    }
}

void countLapInRow(LB::LeaderBoardEntry& row, const Model::StintLap& lap, bool clean, bool isRace)
{
    row.laps += 1;
    if (clean) {
        row.validLaps += 1;
        if (row.bestLap.time == 0 || lap.time < row.bestLap.time) {
            row.bestLap = {lap.time, lap.sector_1, lap.sector_2, lap.sector_3};
        }
        if (!isRace) {
            keepBest(row.bestSectors.sector1, lap.sector_1);
            keepBest(row.bestSectors.sector2, lap.sector_2);
            keepBest(row.bestSectors.sector3, lap.sector_3);
        }
    }
    if (isRace) {
        keepBest(row.bestSectors.sector3, lap.sector_3);
    }
    row.lastLapTime = lap.time;
}

std::int64_t nowMicros()
{
    return Util::currentSqlTimestamp().time_since_epoch().count();
}

bool acceptsCarReport(const GameState& state, std::size_t carId, std::string_view what)
{
    if (carId >= state.userStates.size()) {
        spdlog::debug("Ignoring {} for car {}: no such car slot", what, carId);
        return false;
    }
    if (!state.currentSession) {
        spdlog::debug("Ignoring {} for car {}: no session is running", what, carId);
        return false;
    }
    // Until its driver is known (a car-info reply after the writer started
    // mid-session), rows written for the slot would belong to nobody.
    if (state.userStates[carId].user.user_id == 0) {
        spdlog::debug("Ignoring {} for car {}: no driver in this car slot", what, carId);
        return false;
    }
    return true;
}

void publishFeed(GameState& state, DB::Connection& connection, Model::SessionFeed::FEED_TYPE type,
                 std::string detail)
{
    const Model::SessionFeed feed =
        Model::SessionFeed::create(connection, state.currentSession->session_id, type, std::move(detail));
    state.leaderBoard.handleSessionFeed(feed);
}

void logNewStint(Util::LogRateLimiter& log, std::int64_t userId, std::int64_t carId, std::int64_t sessionId)
{
    log.log("Adding a new stint", spdlog::level::info, "Adding a new stint for user: {} with car: {} in session: {}",
            userId, carId, sessionId);
}

Util::LogRateLimiter& eventLog(GameState& state)
{
    return state.eventLog;
}

} // namespace Velmora::AC::GameStateSupport
