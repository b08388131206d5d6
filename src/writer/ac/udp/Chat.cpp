/*
 * Decodes and prints a chat packet (57): a car byte, then the UTF-32 message, narrowed for output.
 */
#include "ac/udp/Chat.hpp"

#include <iostream>

#include "ac/udp/PacketReader.hpp"

namespace Velmora::AC::UDP {

Chat::Chat(PacketReader& reader)
    : carId(reader.readByte())
    , message(reader.readUTF32())
{
}

void Chat::print() const
{
    std::cout << "Car ID: " << number(carId) << "\n"
              << "Message: " << narrow(message) << "\n";
}

} // namespace Velmora::AC::UDP
