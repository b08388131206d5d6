/*
 * Reads the result file's name as a counted UTF-32 text and prints it converted to a narrow
 * string.
 */
#include "ac/udp/SessionEnd.hpp"

#include <iostream>

#include "ac/udp/PacketReader.hpp"

namespace Velmora::AC::UDP {

SessionEnd::SessionEnd(PacketReader& reader)
    : filename(reader.readUTF32())
{
}

void SessionEnd::print() const
{
    std::cout << "Filename: " << narrow(filename) << "\n";
}

} // namespace Velmora::AC::UDP
