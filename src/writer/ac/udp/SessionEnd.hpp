#pragma once

#include <string>

#include "ac/udp/ResponsePacket.hpp"

namespace Velmora::AC::UDP {

class PacketReader;

// The race server ended a session (55) and wrote its result file.
class SessionEnd : public ResponsePacket {
public:
    SessionEnd() = default;
    explicit SessionEnd(PacketReader& reader);
    void print() const override;

    std::u32string filename;
};

} // namespace Velmora::AC::UDP
