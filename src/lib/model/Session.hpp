#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "model/ModelBase.hpp"
#include "util/Util.hpp"

namespace Velmora::Model {

// One practice, qualifying or race session of an event, as the race server announced it.
class Session : public ModelBase {
public:
    enum SESSION_TYPE : std::int32_t {
        PRACTICE = 0,
        QUALIFYING = 1,
        RACE = 2,
    };
    // An integer becomes a session type only through SESSION_TYPE_MAP.at(), so
    // anything outside 0 to 2 is an std::out_of_range error.
    static constexpr std::array<SESSION_TYPE, 3> SESSION_TYPE_MAP{PRACTICE, QUALIFYING, RACE};
    static constexpr std::array<std::string_view, 3> SESSION_STR_MAP{"Practice", "Qualifying", "Race"};

    Session() = default;
    ~Session() override = default;
    Session(const Session&) = default;
    Session(Session&&) = default;
    Session& operator=(const Session&) = default;
    Session& operator=(Session&&) = default;

    void save(DB::Connection& connection) override;
    void refresh(DB::Connection& connection) override;
    // Throws std::out_of_range for a type outside 0 to 2, after the members before it.
    std::ostream& write(std::ostream& out) const override;

    // The event's session row with the highest key, if it has any.
    static std::optional<Session> latestOfEvent(DB::Connection& connection, std::int64_t eventId);

    std::int64_t session_id = 0;
    std::int64_t event_id = 0;
    SESSION_TYPE type = PRACTICE;
    std::string track_time;
    std::string name;
    Util::TimePoint start_time{};
    std::uint32_t duration_min = 0;
    std::int32_t elapsed_ms = 0;
    std::int32_t laps = 0;
    std::string weather;
    float air_temp = 0.0f;
    float road_temp = 0.0f;
    float start_grip = 0.0f;
    float current_grip = 0.0f;
    bool is_finished = false;
    Util::TimePoint finish_time{};
    Util::TimePoint last_activity{};
    std::int32_t http_port = 0;
};

} // namespace Velmora::Model
