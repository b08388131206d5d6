#pragma once

#include <cstdint>
#include <string>

#include "ac/udp/LapCompleted.hpp"
#include "ac/udp/Session.hpp"
#include "util/TimeUtil.hpp"

namespace Velmora::Scenario {

// What the simulated race server sends the writer, with what the model knows
// of it (which session run, which lap, which driver) for the checks.
struct Datagram {
    enum class Kind {
        NEW_SESSION,
        SESSION_INFO,
        SESSION_END,
        SERVER_RESTART,
        NEW_CONNECTION,
        CLIENT_LOADED,
        CONNECTION_CLOSED,
        CAR_INFO,
        LAP_COMPLETED,
    };

    Kind kind = Kind::SESSION_INFO;
    Util::TimePoint sentAt{};
    // The session run it tells of (NEW_SESSION, SESSION_INFO, SESSION_END,
    // LAP_COMPLETED); -1 for none.
    int run = -1;
    // LAP_COMPLETED: the lap's index among the race server's laps.
    int lap = -1;
    std::uint8_t slot = 0;
    // The driver's Steam id: connections, a connected car slot, a lap.
    std::int64_t driver = 0;
    // CAR_INFO: whether a driver is in the slot.
    bool connected = false;
    // NEW_SESSION and SESSION_INFO.
    AC::UDP::Session session;
    // LAP_COMPLETED.
    AC::UDP::LapCompleted lapReport;
};

const char* kindName(Datagram::Kind kind);

} // namespace Velmora::Scenario
