#include "ac/udp/CarUpdate.hpp"

#include <cmath>
#include <iostream>
#include <limits>

#include "ac/udp/PacketReader.hpp"

namespace Velmora::AC::UDP {

CarUpdate::CarUpdate(PacketReader& reader)
    : carId(reader.readByte())
    , position(reader.readVector3f())
    , velocity(reader.readVector3f())
    , gear(reader.readByte())
    , engineRpm(reader.readUint16())
    , normalizedSplinePos(reader.readFloat())
    , speed(speedFromVelocity(velocity))
{
}

float CarUpdate::speedFromVelocity(const Vector3f& velocity)
{
    // In double, so the squares of large components cannot overflow; a result
    // beyond the float range is as meaningless as a non-finite one.
    const double kmh = std::hypot(double{velocity.x}, double{velocity.y}, double{velocity.z}) * 3.6;
    return kmh <= std::numeric_limits<float>::max() ? static_cast<float>(kmh) : 0.0f;
}

void CarUpdate::print() const
{
    std::cout << "Car ID: " << number(carId) << "\n"
              << "Position: (" << coordinates(position) << ")\n"
              << "Velocity: (" << coordinates(velocity) << ")\n"
              << "Gear: " << number(gear) << "\n"
              << "RPM: " << engineRpm << "\n"
              << "Normalised Spline Position: " << normalizedSplinePos << "\n"
              << "Speed: " << wholeNumber(speed) << "\n";
}

} // namespace Velmora::AC::UDP
