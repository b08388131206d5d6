#pragma once

#include <cstdint>
#include <string>

#include "ac/udp/ResponsePacket.hpp"

namespace Velmora::AC::UDP {

class PacketReader;

// A chat message a driver typed (57).
class Chat : public ResponsePacket {
public:
    Chat() = default;
    explicit Chat(PacketReader& reader);
    void print() const override;

    std::uint8_t carId = 0;
    std::u32string message;
};

} // namespace Velmora::AC::UDP
