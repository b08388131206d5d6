#pragma once

#include <cstdint>
#include <string>

#include "util/Util.hpp"

namespace Velmora::Model {

class SessionFeed {
public:
    enum FEED_TYPE : std::int32_t {
        COLLISION_WITH_CAR = 0,
        COLLISION_WITH_ENVIRONMENT = 1,
        DRIVER_LOADED = 2,
        DRIVER_DISCONNECTED = 3,
        STINT_BEST_LAP = 4,
        SESSION_BEST_LAP = 5,
        DRIVER_SWAP = 6,
        CHAT = 7,
        UNUSED_8 = 8,
        UNUSED_9 = 9,
        UNUSED_10 = 10,
        PIT_ENTRY = 11,
        PIT_EXIT = 12,
        UNUSED_13 = 13,
        UNUSED_14 = 14,
        TELEPORT_TO_PIT = 15,
        TYRE_CHANGE = 16,
    };

    std::int64_t session_feed_id = 0;
    std::int64_t session_id = 0;
    FEED_TYPE type = COLLISION_WITH_CAR;
    std::string detail;
    Util::TimePoint time{};
};

} // namespace Velmora::Model
