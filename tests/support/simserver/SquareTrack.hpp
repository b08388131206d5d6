#pragma once

#include <cstdint>

#include "ac/udp/CarUpdate.hpp"
#include "ac/udp/Vector3f.hpp"

namespace Velmora::TestSupport {

// A square loop in the ground plane (x, z), centred on the origin and driven
// counter-clockwise from the middle of its first side: the made-up circuit of
// the simulated race server.
class SquareTrack {
public:
    explicit SquareTrack(float side = 250.0f);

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
