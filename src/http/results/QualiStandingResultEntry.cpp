/*
 * Gives a qualifying or practice line its gap measure and its JSON object: distanceBehind compares
 * the best laps only, and toJson writes the entrant, the lap with its sectors, then gap and
 * interval, which are left out while NONE.
 */
#include "results/QualiStandingResultEntry.hpp"

namespace Velmora::HTTP {

std::int64_t QualiStandingResultEntry::distanceBehind(const QualiStandingResultEntry& ahead) const
{
    // Example: a best lap of 92345 behind 91800 gives 545; a side without a best lap (time 0)
    // gives NONE.
    return GapEncoding::timeBehind(best_lap_time, ahead.best_lap_time);
}

std::string QualiStandingResultEntry::toJson() const
{
    return ResultObject(JsonSpacing::SPACED)
        .entrant(team_id, user_id)
        .member("car_id", car_id)
        .member("lap_id", lap_id)
        .member("best_lap_time", best_lap_time)
        .member("sector_1", sector_1)
        .member("sector_2", sector_2)
        .member("sector_3", sector_3)
        .gapMember("gap", gap)
        .gapMember("interval", interval)
        .member("valid_laps", valid_laps)
        .close();
}

} // namespace Velmora::HTTP
