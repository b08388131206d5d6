#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "results/GapEncoding.hpp"
#include "util/Util.hpp"

namespace Velmora::DB {
class Connection;
}

namespace Velmora::HTTP {

// One timed lap of a stint, as stored (NULLs read as 0, the tyre as empty text).
struct StintLapEntry {
    std::int64_t lap_id = 0;
    std::int32_t lap_time = 0; // milliseconds
    std::int32_t sector_1 = 0;
    std::int32_t sector_2 = 0;
    std::int32_t sector_3 = 0;
    float grip = 0.0f;
    std::string tyre;
    std::int32_t avg_speed = 0;
    std::int32_t max_speed = 0;
    std::int32_t cuts = 0;
    std::int32_t crashes = 0;
    std::int32_t car_crashes = 0;
    Util::TimePoint finish_at{};

    // `best_lap_time` is the time of the lap's stint's best lap: a clean lap
    // with that time is marked "best_lap".
    std::string toJson(std::int32_t best_lap_time) const;
};

// One stint with its counters, best and average lap and its timed laps.
struct DriverStintEntry {
    std::int64_t user_id = -1; // the stint's driver in a team answer; -1 in a driver answer
    std::int32_t total_laps = 0;
    std::int32_t valid_laps = 0;
    std::int32_t best_lap_time = 0; // 0 without a best lap
    std::int32_t avg_lap_time = 0; // 0 without a timed lap
    std::int64_t avg_lap_gap = GapEncoding::NONE;
    std::vector<StintLapEntry> laps;

    // Sets the average of the laps' times and its gap to the best lap.
    void calculateAverage();
    std::string toJson() const;
};

// The stints of one entrant in one session: one driver in one car, or every
// driver of one team. Built per request by two statements (three for a team)
// whose results are walked side by side once.
struct StintResultEntry {
    std::int64_t team_id = -1; // -1 for a driver
    std::int64_t user_id = -1; // -1 for a team
    std::int64_t car_id = -1; // a team's: TeamCar, -1 without a stint in the session
    std::vector<DriverStintEntry> stints; // by ascending stint id

    // The JSON text of one driver's stints in one car.
    static std::string build(DB::Connection& connection, std::int64_t session_id, std::int64_t user_id,
                             std::int64_t car_id);
    // The JSON text of the stints of every member of one team, active or not.
    static std::string build(DB::Connection& connection, std::int64_t session_id, std::int64_t team_id);

    std::string toString() const;
};

} // namespace Velmora::HTTP
