#include "results/RaceLapResultEntry.hpp"

namespace Velmora::HTTP {

void RaceLapResultEntry::addLap(std::int32_t time)
{
    lap_times.push_back(time);
    total_time += time;
}

bool RaceLapResultEntry::operator<(const RaceLapResultEntry& other) const
{
    if (lap_times.size() != other.lap_times.size()) {
        return lap_times.size() > other.lap_times.size();
    }
    return total_time < other.total_time;
}

std::string RaceLapResultEntry::toJson() const
{
    const std::string times =
        resultList(lap_times, JsonSpacing::COMPACT, [](std::int32_t time) { return std::to_string(time); });
    return ResultObject().entrant(team_id, user_id).member("car_id", car_id).rawMember("lap_times", times).close();
}

} // namespace Velmora::HTTP
