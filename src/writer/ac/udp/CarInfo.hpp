#pragma once

#include <cstdint>
#include <string>

#include "ac/udp/ResponsePacket.hpp"

namespace Velmora::AC::UDP {

class PacketReader;

// Answer to a car-info request (54): who sits in one car slot.
class CarInfo : public ResponsePacket {
public:
    CarInfo() = default;
    explicit CarInfo(PacketReader& reader);
    void print() const override;

    std::uint8_t carId = 0;
    bool isConnected = false;
    std::u32string carModel;
    std::u32string carSkin;
    std::u32string driverName;
    std::u32string driverTeam;
    std::u32string driverGuid;
};

} // namespace Velmora::AC::UDP
