#pragma once

#include <cstdint>
#include <string>

#include "results/GapEncoding.hpp"
#include "results/ResultJson.hpp"
#include "results/StandingResult.hpp"
#include "util/Util.hpp"

namespace Velmora::HTTP {

// One line of qualifying or practice standings: a driver and car (a team in a
// team event) with the best lap of its fastest stint and the valid laps of
// all its stints.
struct QualiStandingResultEntry {
    static constexpr JsonSpacing LIST_SPACING = JsonSpacing::SPACED;

    std::int64_t team_id = -1; // -1 in a driver event
    std::int64_t user_id = 0;
    std::int64_t car_id = 0; // a team's: TeamCar
    std::int64_t lap_id = 0; // 0 without a best lap
    std::int32_t best_lap_time = 0; // milliseconds, 0 without a best lap
    std::int32_t sector_1 = 0;
    std::int32_t sector_2 = 0;
    std::int32_t sector_3 = 0;
    std::int64_t gap = GapEncoding::NONE;
    std::int64_t interval = GapEncoding::NONE;
    std::int64_t valid_laps = 0;
    Util::TimePoint finished_at{}; // of the best lap; orders equal times in the statement only

    // Milliseconds between the best laps; NONE when either has none.
    std::int64_t distanceBehind(const QualiStandingResultEntry& ahead) const;
    std::string toJson() const;
};

// Qualifying and practice standings: the statement's order is the standings order.
template <>
std::string StandingResult<QualiStandingResultEntry>::build(DB::Connection& connection, std::int64_t session_id,
                                                  bool byTeam);

} // namespace Velmora::HTTP
