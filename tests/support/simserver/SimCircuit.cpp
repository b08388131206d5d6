/*
 * Maps a lap fraction onto the square racing line. wrap folds any spline into [0, 1); sideAt
 * shifts it by an eighth so the lap starts half-way along side 0, then picks that side and the
 * distance along it. position, velocity and carUpdate are all built on sideAt.
 */
#include "support/simserver/SimCircuit.hpp"

#include <algorithm>
#include <cmath>

namespace Velmora::TestSupport {

namespace {

float wrap(float spline)
{
    // The floor also handles negative values: -0.25 becomes 0.75.
    const float w = spline - std::floor(spline);
    // For a tiny negative spline such as -1e-9, 1 minus 1e-9 rounds to exactly 1.0f, which is
    // folded to 0.
    return w >= 1.0f ? 0.0f : w;
}

// The side of the square at `spline` (0 to 1) and how far along it the car is.
struct Side {
    float x0, z0, dx, dz;
};

Side sideAt(float spline, float side, float& along)
{
    // Spline 0 gives 0.5, the middle of side 0; spline 0.5 gives 2.5, the middle of side 2.
    const float quarter = wrap(spline + 0.125f) * 4.0f; // the lap starts half-way along side 0
    // Caps the index at 3 in case float rounding yields 4.
    const int index = std::min(3, static_cast<int>(quarter));
    along = (quarter - static_cast<float>(index)) * side;
    static constexpr float dirs[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    const float starts[4][2] = {{0, 0}, {side, 0}, {side, side}, {0, side}};
    return Side{starts[index][0], starts[index][1], dirs[index][0], dirs[index][1]};
}

} // namespace

SimCircuit::SimCircuit(float side)
    : side_(side)
{
}

AC::UDP::Vector3f SimCircuit::position(float spline) const
{
    float along = 0.0f;
    const Side s = sideAt(spline, side_, along);
    return {s.x0 + s.dx * along, 0.0f, s.z0 + s.dz * along};
}

AC::UDP::Vector3f SimCircuit::velocity(float spline, float speed) const
{
    float along = 0.0f;
    const Side s = sideAt(spline, side_, along);
    return {s.dx * speed, 0.0f, s.dz * speed};
}

AC::UDP::CarUpdate SimCircuit::carUpdate(std::uint8_t carId, float spline, float speed) const
{
    AC::UDP::CarUpdate update;
    update.carId = carId;
    update.normalizedSplinePos = wrap(spline);
    update.position = position(spline);
    update.velocity = velocity(spline, speed);
    const float kmh = speed * 3.6f;
    // Gear grows with km/h and is clamped to 1 to 7: 53.3 m/s is 192 km/h, so 2 + 4.8 = 6.8,
    // truncated to gear 6.
    update.gear = static_cast<std::uint8_t>(std::clamp(2.0f + kmh / 40.0f, 1.0f, 7.0f));
    // RPM stays between 3000 and just under 7500, wrapping as the speed rises.
    update.engineRpm = static_cast<std::uint16_t>(3000.0f + std::fmod(kmh * 150.0f, 4500.0f));
    update.speed = AC::UDP::CarUpdate::speedFromVelocity(update.velocity);
    return update;
}

} // namespace Velmora::TestSupport
