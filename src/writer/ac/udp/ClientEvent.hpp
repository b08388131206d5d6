#pragma once

#include <cstdint>

#include "ac/udp/ResponsePacket.hpp"
#include "ac/udp/Vector3f.hpp"

namespace Velmora::AC::UDP {

class PacketReader;

// A collision (130), with another car or with the environment.
class ClientEvent : public ResponsePacket {
public:
    static constexpr std::uint8_t COLLISION_WITH_CAR = 10;
    static constexpr std::uint8_t COLLISION_WITH_ENV = 11;
    // `otherCarId` of a collision with the environment, which has no such byte.
    static constexpr std::uint8_t NO_OTHER_CAR = 250;

    ClientEvent() = default;
    explicit ClientEvent(PacketReader& reader);
    void print() const override;

    std::uint8_t eventType = 0;
    std::uint8_t carId = 0;
    std::uint8_t otherCarId = NO_OTHER_CAR;
    float impactSpeed = 0.0f;
    Vector3f worldPosition;
    Vector3f relativePosition;
};

} // namespace Velmora::AC::UDP
