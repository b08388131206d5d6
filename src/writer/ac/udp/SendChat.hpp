#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ac/udp/RequestPacket.hpp"

namespace Velmora::AC::UDP {

// A chat message to one car slot; the text is held as UTF-8 and goes out as
// UTF-32, one code unit per code point.
class SendChat : public RequestPacket {
public:
    static constexpr std::size_t MAX_MESSAGE_BYTES = 255;

    // Throws std::runtime_error when `text` is longer than MAX_MESSAGE_BYTES.
    SendChat(std::uint8_t car, std::string text);
    // Throws std::range_error when `message` is not valid UTF-8, and
    // std::runtime_error when its code units do not fit the buffer.
    void writeTo(PacketWriter& writer) const override;

    std::uint8_t carId;
    std::string message;
};

} // namespace Velmora::AC::UDP
