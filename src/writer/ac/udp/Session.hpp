/*
 * Declares the fields of a session datagram in the order the reader constructor consumes them.
 */
#pragma once

#include <cstdint>
#include <string>

#include "ac/udp/ResponsePacket.hpp"

namespace Velmora::AC::UDP {

class PacketReader;

// A new session (50) or the state of the current one (59): same layout.
class Session : public ResponsePacket {
public:
    Session() = default;
    explicit Session(PacketReader& reader);
    void print() const override;

    // Declaration order is wire order, so moving a field changes which bytes it is read from.
    std::uint8_t version = 0;
    std::uint8_t sessionIndex = 0;
    std::uint8_t currentSessionIndex = 0;
    std::uint8_t sessionCount = 0;
    // The only UTF-32 text in the layout; the other texts are byte-counted strings.
    std::u32string serverName;
    std::string track;
    std::string trackConfig;
    std::string name;
    std::uint8_t type = 0;
    std::uint16_t time = 0; // minutes
    std::uint16_t laps = 0;
    std::uint16_t waitTime = 0;
    std::uint8_t ambientTemp = 0;
    std::uint8_t roadTemp = 0;
    std::string weather;
    std::int32_t elapsedMs = 0;
};

} // namespace Velmora::AC::UDP
