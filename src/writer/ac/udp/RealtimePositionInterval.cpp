/*
 * Builds the request that sets the car-update interval: three bytes on the wire, the type byte 200
 * followed by the interval as a little-endian uint16.
 */
#include "ac/udp/RealtimePositionInterval.hpp"

#include "ac/udp/PacketType.hpp"
#include "ac/udp/PacketWriter.hpp"

namespace Velmora::AC::UDP {

RealtimePositionInterval::RealtimePositionInterval(std::uint16_t interval)
    : RequestPacket(REALTIMEPOS_INTERVAL)
    , intervalMs(interval)
{
}

void RealtimePositionInterval::writeTo(PacketWriter& writer) const
{
    writer.writeByte(type);
    writer.writeUint16(intervalMs);
}

} // namespace Velmora::AC::UDP
