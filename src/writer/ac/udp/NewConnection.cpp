/*
 * Prints a new-connection event's car slot, model, skin, driver name and GUID to standard output,
 * one labelled line each, through the base class helpers.
 */
#include "ac/udp/NewConnection.hpp"

#include <iostream>

namespace Velmora::AC::UDP {

void NewConnection::print() const
{
    std::cout << "Car ID: " << number(carId) << "\n"
              << "Car Model: " << carModel << "\n"
              << "Car Skin: " << carSkin << "\n"
              << "Driver Name: " << narrow(driverName) << "\n"
              << "Steam GUID: " << narrow(driverGuid) << "\n";
}

} // namespace Velmora::AC::UDP
