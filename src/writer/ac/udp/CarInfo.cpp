/*
 * Decodes a car-info answer (54) describing one car slot, and prints it with the UTF-32 text
 * narrowed.
 */
#include "ac/udp/CarInfo.hpp"

#include <iostream>

#include "ac/udp/PacketReader.hpp"

namespace Velmora::AC::UDP {

// Read in member declaration order: car byte, connected byte where any nonzero value is true, then
// five UTF-32 strings; reordering the header's members changes the read order.
CarInfo::CarInfo(PacketReader& reader)
    : carId(reader.readByte())
    , isConnected(reader.readByte() != 0)
    , carModel(reader.readUTF32())
    , carSkin(reader.readUTF32())
    , driverName(reader.readUTF32())
    , driverTeam(reader.readUTF32())
    , driverGuid(reader.readUTF32())
{
}

void CarInfo::print() const
{
    // Connected prints as 1 or 0 unless the stream has boolalpha set.
    std::cout << "Car ID: " << number(carId) << "\n"
              << "Connected: " << isConnected << "\n"
              << "Car Model: " << narrow(carModel) << "\n"
              << "Car Skin: " << narrow(carSkin) << "\n"
              << "Driver Name: " << narrow(driverName) << "\n"
              << "Driver Team: " << narrow(driverTeam) << "\n"
              << "Steam GUID: " << narrow(driverGuid) << "\n";
}

} // namespace Velmora::AC::UDP
