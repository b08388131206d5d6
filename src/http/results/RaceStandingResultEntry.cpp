/*
 * Orders race classification lines, measures each line's distance behind a line ahead and writes
 * each line as a spaced JSON object.
 */
#include "results/RaceStandingResultEntry.hpp"

#include <tuple>

namespace Velmora::HTTP {

bool RaceStandingResultEntry::operator<(const RaceStandingResultEntry& other) const
{
    // Example: 30 laps in 3600000 ms come after 31 laps in any time and before 30 laps in 3610000
    // ms.
    return std::tuple(-laps, total_time, team_id, user_id, car_id) <
           std::tuple(-other.laps, other.total_time, other.team_id, other.user_id, other.car_id);
}

std::int64_t RaceStandingResultEntry::distanceBehind(const RaceStandingResultEntry& ahead) const
{
    // Example: on the same laps, 1500 ms behind gives 3000; two laps down gives 5.
    return GapEncoding::lapsAndTimeBehind(laps, total_time, ahead.laps, ahead.total_time);
}

std::string RaceStandingResultEntry::toJson() const
{
    return ResultObject(JsonSpacing::SPACED)
        .entrant(team_id, user_id)
        .member("car_id", car_id)
        .member("laps", laps)
        .member("valid_laps", valid_laps)
        .gapMember("gap", gap)
        .gapMember("interval", interval)
        .member("total_time", total_time)
        .close();
}

} // namespace Velmora::HTTP
