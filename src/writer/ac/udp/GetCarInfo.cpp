/*
 * Builds a car-info request: the type byte, then the slot byte; a car-info packet (54) answers it.
 */
#include "ac/udp/GetCarInfo.hpp"

#include "ac/udp/PacketType.hpp"
#include "ac/udp/PacketWriter.hpp"

namespace Velmora::AC::UDP {

GetCarInfo::GetCarInfo(std::uint8_t car)
    : RequestPacket(GET_CAR_INFO)
    , carId(car)
{
}

void GetCarInfo::writeTo(PacketWriter& writer) const
{
    writer.writeByte(type);
    writer.writeByte(carId);
}

} // namespace Velmora::AC::UDP
