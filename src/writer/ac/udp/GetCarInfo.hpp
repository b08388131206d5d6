#pragma once

#include <cstdint>

#include "ac/udp/RequestPacket.hpp"

namespace Velmora::AC::UDP {

// Asks who sits in one car slot; answered by a car-info packet (54).
class GetCarInfo : public RequestPacket {
public:
    explicit GetCarInfo(std::uint8_t car);
    void writeTo(PacketWriter& writer) const override;

    std::uint8_t carId;
};

} // namespace Velmora::AC::UDP
