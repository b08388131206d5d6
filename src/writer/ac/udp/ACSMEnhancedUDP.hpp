#pragma once

#include "ac/udp/RequestPacket.hpp"

namespace Velmora::AC::UDP {

// ACSM extension: asks for the sector (150) and tyre (151) packets.
class ACSMEnhancedUDP : public RequestPacket {
public:
    ACSMEnhancedUDP();
    void writeTo(PacketWriter& writer) const override;
};

} // namespace Velmora::AC::UDP
