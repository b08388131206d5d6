#pragma once

#include <cstdint>

#include "ac/udp/RequestPacket.hpp"

namespace Velmora::AC::UDP {

// Asks the race server to send a car update (53) for every car every `intervalMs`.
class RealtimePositionInterval : public RequestPacket {
public:
    explicit RealtimePositionInterval(std::uint16_t interval);
    void writeTo(PacketWriter& writer) const override;

    std::uint16_t intervalMs;
};

} // namespace Velmora::AC::UDP
