#pragma once

#include <cstdint>

#include "ac/udp/RequestPacket.hpp"

namespace Velmora::AC::UDP {

// Asks for the state of a session; answered by a session-info packet (59).
class GetSessionInfo : public RequestPacket {
public:
    static constexpr std::int16_t CURRENT_SESSION = -1;

    explicit GetSessionInfo(std::int16_t index = CURRENT_SESSION);
    void writeTo(PacketWriter& writer) const override;

    std::int16_t sessionIndex;
};

} // namespace Velmora::AC::UDP
