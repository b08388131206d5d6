/*
 * Decodes and prints a lap-completed packet (73) and compares two of them to spot a duplicated
 * datagram. The reader is consumed in order: the header fields, carCount standings rows, then the
 * grip float.
 */
#include "ac/udp/LapCompleted.hpp"

#include <algorithm>

#include <iostream>

#include "ac/udp/PacketReader.hpp"

namespace Velmora::AC::UDP {

LapCompleted::LapCompleted(PacketReader& reader)
    : carId(reader.readByte())
    , lapTime(reader.readUint32())
    , cuts(reader.readByte())
    , carCount(reader.readByte())
{
    // carCount is one byte, so at most 255 rows are reserved and read.
    cars.reserve(carCount);
    for (unsigned i = 0; i < carCount; ++i) {
        cars.emplace_back(reader);
    }
    // Grip comes after the rows, so a wrong row count shifts where it is read from.
    gripLevel = reader.readFloat();
}

void LapCompleted::print() const
{
    std::cout << "Car ID: " << number(carId) << "\n"
              << "Lap Time: " << lapTime << "\n"
              << "Cuts: " << number(cuts) << "\n"
              << "Car Count: " << number(carCount) << "\n";
    for (const CarLap& car : cars) {
        car.print();
    }
    std::cout << "Grip: " << gripLevel << "\n";
}

bool LapCompleted::sameReportAs(const LapCompleted& other) const
{
    const auto sameCar = [](const CarLap& a, const CarLap& b) {
        // Rows must match field by field and in the same order; a reordered standings list counts
        // as a different report.
        return a.carId == b.carId && a.time == b.time && a.laps == b.laps && a.hasFinished == b.hasFinished;
    };
    // Grip is compared with float ==, so a NaN grip never matches itself; std::equal over both
    // ranges also fails when the row counts differ.
    return carId == other.carId && lapTime == other.lapTime && cuts == other.cuts && carCount == other.carCount &&
           gripLevel == other.gripLevel &&
           std::equal(cars.begin(), cars.end(), other.cars.begin(), other.cars.end(), sameCar);
}

} // namespace Velmora::AC::UDP
