/*
 * Decodes and prints an ACSM sector-completed packet (150).
 */
#include "ac/udp/ACSMSectorCompleted.hpp"

#include <iostream>

#include "ac/udp/PacketReader.hpp"

namespace Velmora::AC::UDP {

// Members are initialised in declaration order, which matches the wire: car byte, sector byte,
// 32-bit time, cuts byte.
ACSMSectorCompleted::ACSMSectorCompleted(PacketReader& reader)
    : carId(reader.readByte())
    , sector(reader.readByte())
    , time(reader.readUint32())
    , cuts(reader.readByte())
{
}

void ACSMSectorCompleted::print() const
{
    // The zero-based sector byte is printed plus one, so 0 shows as Sector 1.
    std::cout << "Car ID: " << number(carId) << " Sector " << number(sector) + 1 << ": " << time
              << " Cuts: " << number(cuts) << "\n";
}

} // namespace Velmora::AC::UDP
