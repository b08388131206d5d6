#pragma once

#include <cstdint>

#include "ac/udp/ResponsePacket.hpp"

namespace Velmora::AC::UDP {

class PacketReader;

// ACSM extension (150): a car finished a sector.
class ACSMSectorCompleted : public ResponsePacket {
public:
    ACSMSectorCompleted() = default;
    explicit ACSMSectorCompleted(PacketReader& reader);
    void print() const override;

    std::uint8_t carId = 0;
    std::uint8_t sector = 0; // 0 for the first sector
    std::uint32_t time = 0;  // ms
    std::uint8_t cuts = 0;
};

} // namespace Velmora::AC::UDP
