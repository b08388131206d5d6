/*
 * Maps a lap fraction to a point on a square and builds a car update from it. wrap folds the
 * fraction into [0, 1), sideAt picks the side and the distance along it, and position, velocity
 * and carUpdate build on that with y fixed at 0.
 */
#include "support/simserver/SquareTrack.hpp"

#include <algorithm>
#include <cmath>

namespace Velmora::TestSupport {

namespace {

float wrap(float spline)
{
    const float w = spline - std::floor(spline);
    // For a tiny negative spline such as -1e-9, floor gives -1 and the difference rounds to 1.0f,
    // so it is folded to 0 to keep the range [0, 1).
    return w >= 1.0f ? 0.0f : w;
}

// Corners in driving order, and the unit direction of each side.
struct Side {
    float x0, z0, dx, dz;
};

Side sideAt(float spline, float half, float& along)
{
    // The 0.125 shift puts spline 0 half-way along side 0: with side 250 (half 125), quarter is
    // 0.5, along is 125, and position gives (0, 0, -125).
    const float quarter = wrap(spline + 0.125f) * 4.0f; // lap starts mid-way along side 0
    // The index is clamped to 3, the last side.
    const int index = std::min(3, static_cast<int>(quarter));
    along = (quarter - static_cast<float>(index)) * 2.0f * half;
    static constexpr float dirs[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    const float starts[4][2] = {{-half, -half}, {half, -half}, {half, half}, {-half, half}};
    return Side{starts[index][0], starts[index][1], dirs[index][0], dirs[index][1]};
}

} // namespace

SquareTrack::SquareTrack(float side)
    : side_(side)
{
}

AC::UDP::Vector3f SquareTrack::position(float spline) const
{
    float along = 0.0f;
    const Side s = sideAt(spline, side_ / 2.0f, along);
    return {s.x0 + s.dx * along, 0.0f, s.z0 + s.dz * along};
}

AC::UDP::Vector3f SquareTrack::velocity(float spline, float speed) const
{
    float along = 0.0f;
    const Side s = sideAt(spline, side_ / 2.0f, along);
    // Only the side's unit direction matters, so velocity turns by 90 degrees at each corner with
    // no blending.
    return {s.dx * speed, 0.0f, s.dz * speed};
}

AC::UDP::CarUpdate SquareTrack::carUpdate(std::uint8_t carId, float spline, float speed) const
{
    AC::UDP::CarUpdate update;
    update.carId = carId;
    update.normalizedSplinePos = wrap(spline);
    update.position = position(spline);
    update.velocity = velocity(spline, speed);
    const float kmh = speed * 3.6f;
    // At 10 m/s (36 km/h) the gear is 2 + 0.9, truncated to 2; the clamp keeps it from 1 to 7.
    update.gear = static_cast<std::uint8_t>(std::clamp(2.0f + kmh / 40.0f, 1.0f, 7.0f));
    // At 36 km/h, 5400 mod 4500 is 900, giving 3900 rpm; rpm climbs from 3000 toward 7500, then
    // drops back, as speed rises.
    update.engineRpm = static_cast<std::uint16_t>(3000.0f + std::fmod(kmh * 150.0f, 4500.0f));
    // Speed is taken from the velocity vector rather than from the `speed` argument.
    update.speed = AC::UDP::CarUpdate::speedFromVelocity(update.velocity);
    return update;
}

} // namespace Velmora::TestSupport
