#pragma once

#include <cstdint>
#include <string>

#include "support/simserver/ServerPacketEncoder.hpp"

namespace Velmora::TestSupport {

// One car slot of the simulated race server and who sits in it. Texts are
// UTF-8; the GUID is the driver's Steam id in decimal.
struct SimDriver {
    std::uint8_t carId = 0;
    std::string name;
    std::string guid;
    std::string team;
    std::string carModel = "velmora_gt";
    std::string carSkin = "red";
    bool connected = true;

    // The driver as a join (NewConnection) or leave (ConnectionClosed) announces it.
    template <class Packet>
    Packet connectionPacket() const
    {
        Packet packet;
        packet.driverName = ServerPacketEncoder::toUtf32(name);
        packet.driverGuid = ServerPacketEncoder::toUtf32(guid);
        packet.carId = carId;
        packet.carModel = carModel;
        packet.carSkin = carSkin;
        return packet;
    }
};

} // namespace Velmora::TestSupport
