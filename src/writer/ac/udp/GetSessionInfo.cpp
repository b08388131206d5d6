/*
 * Builds a session-info request: the type byte, then a signed 16-bit session index.
 */
#include "ac/udp/GetSessionInfo.hpp"

#include "ac/udp/PacketType.hpp"
#include "ac/udp/PacketWriter.hpp"

namespace Velmora::AC::UDP {

GetSessionInfo::GetSessionInfo(std::int16_t index)
    : RequestPacket(GET_SESSION_INFO)
    , sessionIndex(index)
{
}

void GetSessionInfo::writeTo(PacketWriter& writer) const
{
    writer.writeByte(type);
    // The default index, CURRENT_SESSION (-1), asks for the session running now.
    writer.writeInt16(sessionIndex);
}

} // namespace Velmora::AC::UDP
