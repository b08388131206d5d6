#pragma once

#include <cstddef>
#include <cstdint>

#include "lb/LeaderBoardEntry.hpp"
#include "model/StintLap.hpp"
#include "util/LogRateLimiter.hpp"

namespace Velmora::AC {

// Small steps the position, lap, sector, tyre and collision handlers share.
namespace GameStateSupport {

// Below this speed (km/h) during a lap its trace is not kept.
inline constexpr float MIN_SAMPLE_SPEED = 1.0f;
// A row's nsp beyond this is about to cross the line: a car update does not
// move it across before the lap-completed packet, which restarts it.
inline constexpr float LINE_NEAR_END = 0.95f;

// A lap that counts for best times: it has a time, no cut and no crash.
bool isCleanLap(const Model::StintLap& lap);
// A best time keeps the smaller of itself and a new time; 0 means none on either side.
void keepBest(std::int32_t& best, std::int32_t time);
// Counts a completed lap in its leaderboard row: laps, valid laps, the best
// lap, the best sectors (in a race the third of every lap, the first two come
// from the sector reports; else all three of clean laps) and the last lap time.
void countLapInRow(LB::LeaderBoardEntry& row, const Model::StintLap& lap, bool clean, bool isRace);

// The current time in whole microseconds since the epoch.
std::int64_t nowMicros();

// "Adding a new stint for user: {} with car: {} in session: {}", through `log`.
void logNewStint(Util::LogRateLimiter& log, std::int64_t userId, std::int64_t carId, std::int64_t sessionId);

} // namespace GameStateSupport

} // namespace Velmora::AC
