#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "util/Util.hpp"

namespace Velmora::HTTP {

// One line of the best-lap ranking: the best clean lap of one driver in one car.
struct BestLapEntry {
    std::int64_t lap_id = 0;
    std::int64_t user_id = 0;
    std::int64_t car_id = 0;
    std::string car_class; // for the class flags only; never written out
    std::int32_t time = 0; // milliseconds
    std::int32_t gap = -1; // milliseconds behind the overall best lap; -1: none
    float gap_per = -1.0f; // gap as a fraction of the best lap time; -1: none
    std::int32_t sector_1 = 0;
    std::int32_t sector_2 = 0;
    std::int32_t sector_3 = 0;
    float grip = 0.0f;
    std::string tyre;
    std::int32_t max_speed = 0;
    bool class_best = false;
    bool car_best = false;
    bool sector_1_class_best = false;
    bool sector_1_car_best = false;
    bool sector_2_class_best = false;
    bool sector_2_car_best = false;
    bool sector_3_class_best = false;
    bool sector_3_car_best = false;
    Util::TimePoint finished_at{};

    // Ranking order, in full: the faster lap first; of equal times, the one
    // finished earlier, then the lower lap id (a lap is one driver's in one car).
    using RankingKey = std::tuple<std::int32_t, Util::TimePoint, std::int64_t>;
    RankingKey rankingKey() const { return {time, finished_at, lap_id}; }
    bool operator<(const BestLapEntry& other) const { return rankingKey() < other.rankingKey(); }
};

} // namespace Velmora::HTTP
