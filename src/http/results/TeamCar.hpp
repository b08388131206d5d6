#pragma once

#include <cstdint>
#include <optional>
#include <tuple>

#include "util/Util.hpp"

namespace Velmora::HTTP {

// The car of a team where a result gives one for the whole team in a session
// (its qualifying and practice entry, its stints), so that every such result
// names the same one: the car of the team's fastest stint, whose best lap the
// qualifying entry shows (the fastest best lap; of equal times the one
// finished first, then by driver, car and stint id); for a team without a best
// lap, the car of its last stint (the highest stint id).
//
// Offered the team's stints one by one, in any order. Lives for one request.
class TeamCar {
public:
    struct Stint {
        std::int64_t session_stint_id = 0;
        std::int64_t user_id = 0;
        std::int64_t car_id = 0;
        std::int32_t best_lap_time = 0; // milliseconds; 0 without a best lap
        Util::TimePoint best_lap_finished_at{};
    };

    void offer(const Stint& stint);
    // The car by the rule above; -1 before any stint was offered.
    std::int64_t carId() const;

private:
    using FastestKey = std::tuple<std::int32_t, Util::TimePoint, std::int64_t, std::int64_t, std::int64_t>;
    static FastestKey fastestKey(const Stint& stint);

    std::optional<Stint> fastest_; // with a best lap
    std::optional<Stint> last_;
};

} // namespace Velmora::HTTP
