#pragma once

#include <cstdint>
#include <string>

#include "ac/udp/ResponsePacket.hpp"

namespace Velmora::AC::UDP {

class PacketReader;

// Fields shared by a driver joining (51) and leaving (52), in wire order.
class ConnectionEvent : public ResponsePacket {
public:
    std::u32string driverName;
    std::u32string driverGuid;
    std::uint8_t carId = 0;
    std::string carModel;
    std::string carSkin;

protected:
    ConnectionEvent() = default;
    explicit ConnectionEvent(PacketReader& reader);
};

} // namespace Velmora::AC::UDP
