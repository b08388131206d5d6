#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "model/ModelBase.hpp"
#include "util/Util.hpp"

namespace Velmora::Model {

// One completed lap of a stint.
class StintLap : public ModelBase {
public:
    StintLap() = default;
    // The lap with that id before it is read: numbers 0, empty tyre, finished now.
    explicit StintLap(std::int64_t stint_lap_id);
    ~StintLap() override = default;
    StintLap(const StintLap&) = default;
    StintLap(StintLap&&) = default;
    StintLap& operator=(const StintLap&) = default;
    StintLap& operator=(StintLap&&) = default;

    // Never writes finished_at: the row's completion time is stamped on its own.
    void save(DB::Connection& connection) override;
    // Inserts a completed lap (key 0) with its finished_at in the same row, in
    // one statement; otherwise as save.
    void saveCompleted(DB::Connection& connection);
    void refresh(DB::Connection& connection) override;
    std::ostream& write(std::ostream& out) const override;

    // --- the web server's queries: database errors reach the caller ----------
    // The stint's laps, in the server's order.
    static std::vector<StintLap> fromSessionStint(DB::Connection& connection, std::int64_t session_stint_id);
    // The lap with its event, track, driver, car and session conditions as one
    // JSON object on one line; empty when the lap, its stint, session, event
    // or layout has no row. Throws for a stored session type outside 0 to 2.
    static std::string getSummary(DB::Connection& connection, std::int64_t stint_lap_id);

    std::int64_t stint_lap_id = 0;
    std::int64_t stint_id = 0;
    std::int32_t sector_1 = 0;
    std::int32_t sector_2 = 0;
    std::int32_t sector_3 = 0;
    float grip = 0.0f;
    std::string tyre;
    std::int32_t time = 0; // lap time in milliseconds
    std::int32_t cuts = 0;
    std::int32_t crashes = 0;
    std::int32_t car_crashes = 0;
    std::int32_t max_speed = 0;
    std::int32_t avg_speed = 0;
    // In memory the lap's start until it completes, then its completion time.
    Util::TimePoint finished_at{};
};

} // namespace Velmora::Model
