#pragma once

#include <cstdint>

#include "ac/udp/CarUpdate.hpp"
#include "ac/udp/Vector3f.hpp"

namespace Velmora::TestSupport {

// The racing line the simulated cars drive: the same square as the generated
// track layout of support/SquareTrack.hpp (corners (0, 0) and (side, side) in
// the ground plane x, z), driven anticlockwise from the middle of the side at
// z = 0, so the writer finds the cars on that layout's track.
class SimCircuit {
public:
    explicit SimCircuit(float side = 400.0f);

    float side() const { return side_; }
    float length() const { return 4.0f * side_; }
    // `spline` is the position along the lap, 0 to 1; values outside wrap.
    AC::UDP::Vector3f position(float spline) const;
    // Direction of travel at `spline` times `speed` (metres per second).
    AC::UDP::Vector3f velocity(float spline, float speed) const;
    // A car update for `carId` at `spline` driving at `speed` m/s.
    AC::UDP::CarUpdate carUpdate(std::uint8_t carId, float spline, float speed) const;

private:
    float side_;
};

} // namespace Velmora::TestSupport
