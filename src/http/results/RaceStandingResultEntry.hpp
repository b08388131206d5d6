#pragma once

#include <cstdint>
#include <string>

#include "results/GapEncoding.hpp"
#include "results/ResultJson.hpp"
#include "results/StandingResult.hpp"

namespace Velmora::HTTP {

// One line of a race classification: a driver and car, or a team and car in
// a team event, with the laps completed and the time they took.
struct RaceStandingResultEntry {
    static constexpr JsonSpacing LIST_SPACING = JsonSpacing::SPACED;

    std::int64_t team_id = -1; // -1 in a driver event
    std::int64_t user_id = -1; // -1 in a team event
    std::int64_t car_id = 0;
    std::int64_t laps = 0;
    std::int64_t valid_laps = 0;
    std::int64_t total_time = 0; // milliseconds
    std::int64_t gap = GapEncoding::NONE;
    std::int64_t interval = GapEncoding::NONE;

    // More laps first; on equal laps the smaller total time; then in id order
    // (team, driver, car), so equal entries never come in the rows' order.
    bool operator<(const RaceStandingResultEntry& other) const;
    // Laps and time behind `ahead` in one integer (GapEncoding::lapsAndTimeBehind).
    std::int64_t distanceBehind(const RaceStandingResultEntry& ahead) const;
    std::string toJson() const;
};

// Race standings: grouped by the database, sorted and gapped here.
template <>
std::string StandingResult<RaceStandingResultEntry>::build(DB::Connection& connection, std::int64_t session_id,
                                                  bool byTeam);

} // namespace Velmora::HTTP
