#pragma once

#include <cstdint>

#include "ac/udp/ResponsePacket.hpp"

namespace Velmora::AC::UDP {

class PacketReader;

// A driver finished loading and is on the grid (58).
class ClientLoaded : public ResponsePacket {
public:
    ClientLoaded() = default;
    explicit ClientLoaded(PacketReader& reader);
    void print() const override;

    std::uint8_t carId = 0;
};

} // namespace Velmora::AC::UDP
