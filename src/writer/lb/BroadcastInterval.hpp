#pragma once

#include <cstdint>

namespace Velmora::LB {

// Milliseconds between two leaderboard broadcasts: the writer's default for
// its setting, and what the server runs at in place of a non-positive interval.
inline constexpr std::int32_t DEFAULT_BROADCAST_INTERVAL_MS = 2000;

} // namespace Velmora::LB
