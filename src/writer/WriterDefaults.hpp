#pragma once

#include <cstdint>

// The writer's integer defaults, the one copy of each (WriterSettings reads
// the keys). The broadcast interval's is the leaderboard server's own
// (LB::DEFAULT_BROADCAST_INTERVAL_MS).
namespace Velmora::AC::WriterSettings {

// Milliseconds between two real-time car updates the race server is asked for.
inline constexpr std::int32_t DEFAULT_REALTIME_INTERVAL_MS = 500;
// Milliseconds a stopping writer goes on writing its queue to the database.
inline constexpr std::int32_t DEFAULT_SHUTDOWN_DRAIN_MS = 30000;
// The web server's port, for the live page link of the welcome chat.
inline constexpr std::uint16_t DEFAULT_WEB_PORT = 10100;

} // namespace Velmora::AC::WriterSettings
