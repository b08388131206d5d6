#pragma once

#include <cstdint>

#include "ac/udp/ResponsePacket.hpp"
#include "ac/udp/Vector3f.hpp"

namespace Velmora::AC::UDP {

class PacketReader;

// Real-time position of one car (53), sent at the requested interval.
class CarUpdate : public ResponsePacket {
public:
    CarUpdate() = default;
    // Also derives `speed` from the velocity.
    explicit CarUpdate(PacketReader& reader);
    void print() const override;

    // |velocity| in km/h; 0 when that does not fit a float.
    static float speedFromVelocity(const Vector3f& velocity);

    std::uint8_t carId = 0;
    Vector3f position;
    Vector3f velocity; // metres per second
    std::uint8_t gear = 0;
    std::uint16_t engineRpm = 0;
    float normalizedSplinePos = 0.0f;
    float speed = 0.0f; // derived, km/h
};

} // namespace Velmora::AC::UDP
