/*
 * Builds the request that asks for the ACSM sector and tyre packets; its whole wire form is the
 * type byte.
 */
#include "ac/udp/ACSMEnhancedUDP.hpp"

#include "ac/udp/PacketType.hpp"
#include "ac/udp/PacketWriter.hpp"

namespace Velmora::AC::UDP {

ACSMEnhancedUDP::ACSMEnhancedUDP()
    : RequestPacket(ACSM_ENHANCED_UDP)
{
}

void ACSMEnhancedUDP::writeTo(PacketWriter& writer) const
{
    writer.writeByte(type);
}

} // namespace Velmora::AC::UDP
