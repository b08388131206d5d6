/*
 * Collects one entrant's timed laps as the chart reads them, orders the entrants for the chart and
 * writes each as an object whose times form a compact array.
 */
#include "results/RaceLapResultEntry.hpp"

#include <tuple>

namespace Velmora::HTTP {

void RaceLapResultEntry::addLap(std::int32_t time)
{
    lap_times.push_back(time);
    // The sum is kept in 64 bits, so thousands of int32 lap times cannot overflow it.
    total_time += time;
}

namespace {

// Ascending in the chart's order: more laps give a smaller first member.
auto orderKey(const RaceLapResultEntry& entry)
{
    // Negating the lap count puts more laps first: 40 laps give -40, which sorts before the -39 of
    // 39 laps.
    return std::tuple(-static_cast<std::int64_t>(entry.lap_times.size()), entry.total_time, entry.team_id,
                      entry.user_id, entry.car_id);
}

} // namespace

bool RaceLapResultEntry::operator<(const RaceLapResultEntry& other) const
{
    return orderKey(*this) < orderKey(other);
}

std::string RaceLapResultEntry::toJson() const
{
    const std::string times =
        resultList(lap_times, JsonSpacing::COMPACT, [](std::int32_t time) { return std::to_string(time); });
    // Only one id is written: user_id while team_id is -1, team_id otherwise.
    return ResultObject().entrant(team_id, user_id).member("car_id", car_id).rawMember("lap_times", times).close();
}

} // namespace Velmora::HTTP
