/*
 * Decodes and prints one standings row of a lap-completed packet.
 */
#include "ac/udp/CarLap.hpp"

#include <iostream>

#include "ac/udp/PacketReader.hpp"

namespace Velmora::AC::UDP {

// Wire order: car byte, 32-bit time, 16-bit lap count, then a finished byte where nonzero means
// true.
CarLap::CarLap(PacketReader& reader)
    : carId(reader.readByte())
    , time(reader.readUint32())
    , laps(reader.readUint16())
    , hasFinished(reader.readByte() != 0)
{
}

void CarLap::print() const
{
    std::cout << "Car ID: " << number(carId) << " Time: " << time << " Laps: " << laps
              << " Has Finished: " << hasFinished << "\n";
}

} // namespace Velmora::AC::UDP
