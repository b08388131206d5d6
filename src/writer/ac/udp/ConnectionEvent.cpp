/*
 * Decodes the fields shared by join (51) and leave (52) packets in declaration order: two UTF-32
 * strings, the car byte, then two byte strings.
 */
#include "ac/udp/ConnectionEvent.hpp"

#include "ac/udp/PacketReader.hpp"

namespace Velmora::AC::UDP {

ConnectionEvent::ConnectionEvent(PacketReader& reader)
    : driverName(reader.readUTF32())
    , driverGuid(reader.readUTF32())
    , carId(reader.readByte())
    , carModel(reader.readString())
    , carSkin(reader.readString())
{
}

} // namespace Velmora::AC::UDP
