#include "results/SectorResultEntry.hpp"

namespace Velmora::HTTP {

bool SectorResultEntry::operator<(const SectorResultEntry& other) const
{
    return best_sector_time != 0 && (other.best_sector_time == 0 || best_sector_time < other.best_sector_time);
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
