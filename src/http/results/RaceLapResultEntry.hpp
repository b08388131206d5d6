#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "results/ResultJson.hpp"
#include "results/StandingResult.hpp"

namespace Velmora::HTTP {

// One entrant of the race lap chart: a driver and car (a team and car in a
// team event) with its timed laps in driving order.
struct RaceLapResultEntry {
    static constexpr JsonSpacing LIST_SPACING = JsonSpacing::COMPACT;

    std::int64_t team_id = -1; // -1 in a driver event
    std::int64_t user_id = -1; // -1 in a team event
    std::int64_t car_id = 0;
    std::vector<std::int32_t> lap_times; // milliseconds, none of them 0
    std::int64_t total_time = 0; // the sum of lap_times

    void addLap(std::int32_t time);
    // More laps first; on equal laps the smaller sum of times; then in id
    // order (team, driver, car).
    bool operator<(const RaceLapResultEntry& other) const;
    std::string toJson() const;
};

// The lap chart: the database delivers the laps grouped and in driving order.
template <>
std::string StandingResult<RaceLapResultEntry>::build(DB::Connection& connection, std::int64_t session_id,
                                                      bool byTeam);

} // namespace Velmora::HTTP
