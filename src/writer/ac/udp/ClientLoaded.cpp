/*
 * Decodes and prints a client-loaded packet (58), whose only field is the car byte.
 */
#include "ac/udp/ClientLoaded.hpp"

#include <iostream>

#include "ac/udp/PacketReader.hpp"

namespace Velmora::AC::UDP {

ClientLoaded::ClientLoaded(PacketReader& reader)
    : carId(reader.readByte())
{
}

void ClientLoaded::print() const
{
    std::cout << "Client Loaded: " << number(carId) << "\n";
}

} // namespace Velmora::AC::UDP
