/*
 * Orders, measures and prints one line of a sector ranking, with the spaced JSON of the sector
 * lists.
 */
#include "results/SectorResultEntry.hpp"

#include <tuple>

namespace Velmora::HTTP {

bool SectorResultEntry::operator<(const SectorResultEntry& other) const
{
    // The leading flag sends a time of 0 after every real time: (false, 25000, …) sorts before
    // (true, 0, …), and ties fall to the ids.
    return std::tuple(best_sector_time == 0, best_sector_time, team_id, user_id, car_id) <
           std::tuple(other.best_sector_time == 0, other.best_sector_time, other.team_id, other.user_id,
                      other.car_id);
}

std::int64_t SectorResultEntry::distanceBehind(const SectorResultEntry& ahead) const
{
    return GapEncoding::timeBehind(best_sector_time, ahead.best_sector_time);
}

std::string SectorResultEntry::toJson() const
{
    return ResultObject(JsonSpacing::SPACED)
        .entrant(team_id, user_id)
        .member("car_id", car_id)
        .member("best_sector_time", best_sector_time)
        .gapMember("gap", gap)
        .gapMember("interval", interval)
        .close();
}

} // namespace Velmora::HTTP
