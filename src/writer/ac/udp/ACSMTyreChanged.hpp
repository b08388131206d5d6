#pragma once

#include <cstdint>
#include <string>

#include "ac/udp/ResponsePacket.hpp"

namespace Velmora::AC::UDP {

class PacketReader;

// ACSM extension (151): a car left the pits on another tyre compound.
class ACSMTyreChanged : public ResponsePacket {
public:
    ACSMTyreChanged() = default;
    explicit ACSMTyreChanged(PacketReader& reader);
    void print() const override;

    std::uint8_t carId = 0;
    std::string tyre;
};

} // namespace Velmora::AC::UDP
