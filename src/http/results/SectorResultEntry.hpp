#pragma once

#include <cstdint>
#include <string>

#include "results/GapEncoding.hpp"
#include "results/ResultJson.hpp"

namespace Velmora::HTTP {

// One line of a sector ranking: a driver and car (a team and car in a team
// event) with its best time in that sector on clean laps.
struct SectorResultEntry {
    static constexpr JsonSpacing LIST_SPACING = JsonSpacing::SPACED;

    SectorResultEntry(std::int64_t team_id, std::int64_t user_id, std::int64_t car_id, std::int32_t best_sector_time)
        : team_id(team_id), user_id(user_id), car_id(car_id), best_sector_time(best_sector_time)
    {
    }

    std::int64_t team_id; // -1 in a driver event
    std::int64_t user_id; // -1 in a team event
    std::int64_t car_id;
    std::int32_t best_sector_time; // milliseconds, 0 for none
    std::int64_t gap = GapEncoding::NONE;
    std::int64_t interval = GapEncoding::NONE;

    // Times in ascending order, entries without a time last; equal times, and
    // the entries without one, in id order (team, driver, car).
    bool operator<(const SectorResultEntry& other) const;
    // Milliseconds between the sector times; NONE when either has none.
    std::int64_t distanceBehind(const SectorResultEntry& ahead) const;
    std::string toJson() const;
};

} // namespace Velmora::HTTP
