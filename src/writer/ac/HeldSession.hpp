#pragma once

#include <cstdint>

#include "util/TimeUtil.hpp"

namespace Velmora::AC {

// The session the game state holds, as the session-log reader looks at it.
struct HeldSession {
    // Its row.
    std::int64_t sessionId = 0;
    // When the race server opened it: its start, or the start of a race's
    // countdown. The race server writes its log from then on.
    Util::TimePoint openedAt{};
};

} // namespace Velmora::AC
