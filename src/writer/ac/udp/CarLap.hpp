#pragma once

#include <cstdint>

#include "ac/udp/ResponsePacket.hpp"

namespace Velmora::AC::UDP {

class PacketReader;

// One row of the race server's standings inside a lap-completed packet.
class CarLap : public ResponsePacket {
public:
    CarLap() = default;
    explicit CarLap(PacketReader& reader);
    void print() const override;

    std::uint8_t carId = 0;
    std::uint32_t time = 0; // ms
    std::uint16_t laps = 0;
    bool hasFinished = false;
};

} // namespace Velmora::AC::UDP
