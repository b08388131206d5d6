/*
 * Lap and best-time helpers for the game state. Best times use 0 for no time, and a leaderboard
 * row's update is built from them. A microsecond clock and a stint log line round it out.
 */
#include "ac/GameStateSupport.hpp"

#include <spdlog/spdlog.h>

#include "util/Util.hpp"

namespace Velmora::AC::GameStateSupport {

bool isCleanLap(const Model::StintLap& lap)
{
    return lap.time != 0 && lap.cuts == 0 && lap.crashes == 0;
}

void keepBest(std::int32_t& best, std::int32_t time)
{
    // While best is 0 any time is taken. After that a 0 time is ignored: best 0 and time 83000
    // give 83000, then time 0 leaves 83000, and time 81500 gives 81500.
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
    // This runs for unclean laps too, so a race row's third sector can come from a cut or crashed
    // lap.
    if (isRace) {
        keepBest(row.bestSectors.sector3, lap.sector_3);
    }
    row.lastLapTime = lap.time;
}

std::int64_t nowMicros()
{
    return Util::currentSqlTimestamp().time_since_epoch().count();
}

void logNewStint(Util::LogRateLimiter& log, std::int64_t userId, std::int64_t carId, std::int64_t sessionId)
{
    log.log("Adding a new stint", spdlog::level::info, "Adding a new stint for user: {} with car: {} in session: {}",
            userId, carId, sessionId);
}

} // namespace Velmora::AC::GameStateSupport
