/*
 * Decodes and prints a collision packet (130), whose layout depends on its event type.
 */
#include "ac/udp/ClientEvent.hpp"

#include <iostream>

#include "ac/udp/PacketReader.hpp"

namespace Velmora::AC::UDP {

ClientEvent::ClientEvent(PacketReader& reader)
    : eventType(reader.readByte())
    , carId(reader.readByte())
{
    // Only a car-to-car collision carries the other car's byte; otherwise otherCarId keeps
    // NO_OTHER_CAR and the next bytes are already the impact speed.
    if (eventType == COLLISION_WITH_CAR) {
        otherCarId = reader.readByte();
    }
    impactSpeed = reader.readFloat();
    worldPosition = reader.readVector3f();
    relativePosition = reader.readVector3f();
}

void ClientEvent::print() const
{
    // Any type other than COLLISION_WITH_CAR, unknown ones included, prints as Environment.
    std::cout << "Collision with " << (eventType == COLLISION_WITH_CAR ? "Car" : "Environment") << "\n"
              << "Car ID: " << number(carId) << "\n"
              << "Impact Speed: " << wholeNumber(impactSpeed) << "\n"
              << "Position: (" << coordinates(worldPosition) << ")\n"
              << "Relative Position: (" << coordinates(relativePosition) << ")\n";
}

} // namespace Velmora::AC::UDP
