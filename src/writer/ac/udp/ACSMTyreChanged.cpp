/*
 * Decodes and prints an ACSM tyre-changed packet (151).
 */
#include "ac/udp/ACSMTyreChanged.hpp"

#include <iostream>

#include "ac/udp/PacketReader.hpp"

namespace Velmora::AC::UDP {

// Car byte first, then the compound through readString, not the UTF-32 reader other packets use.
ACSMTyreChanged::ACSMTyreChanged(PacketReader& reader)
    : carId(reader.readByte())
    , tyre(reader.readString())
{
}

void ACSMTyreChanged::print() const
{
    std::cout << "Car ID: " << number(carId) << " Tyre: " << tyre << "\n";
}

} // namespace Velmora::AC::UDP
