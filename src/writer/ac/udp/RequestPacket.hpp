#pragma once

#include <cstdint>

namespace Velmora::AC::UDP {

class PacketWriter;

// Base of every packet sent to the race server.
class RequestPacket {
public:
    virtual ~RequestPacket() = default;
    // Writes the type byte, then the fields in wire order.
    virtual void writeTo(PacketWriter& writer) const = 0;

    std::uint8_t type;

protected:
    explicit RequestPacket(std::uint8_t packetType)
        : type(packetType)
    {
    }
    RequestPacket(const RequestPacket&) = default;
    RequestPacket& operator=(const RequestPacket&) = default;
};

} // namespace Velmora::AC::UDP
