/*
 * Prints a driver-left packet (52); decoding is left to ConnectionEvent.
 */
#include "ac/udp/ConnectionClosed.hpp"

#include <iostream>

namespace Velmora::AC::UDP {

void ConnectionClosed::print() const
{
    // Name and GUID are UTF-32 and narrowed; model and skin are byte strings printed as they are.
    std::cout << "Driver Name: " << narrow(driverName) << "\n"
              << "Steam GUID: " << narrow(driverGuid) << "\n"
              << "Car ID: " << number(carId) << "\n"
              << "Car Model: " << carModel << "\n"
              << "Car Skin: " << carSkin << "\n";
}

} // namespace Velmora::AC::UDP
