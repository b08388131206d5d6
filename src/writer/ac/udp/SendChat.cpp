/*
 * Holds an outgoing chat message as UTF-8. Only when the message is written is it decoded strictly
 * to code points and sent as the type byte, the car slot and a counted UTF-32 text. The
 * constructor bounds the byte length, which also bounds the code-point count that writeUTF32
 * allows.
 */
#include "ac/udp/SendChat.hpp"

#include <stdexcept>
#include <utility>

#include "ac/udp/PacketType.hpp"
#include "ac/udp/PacketWriter.hpp"

namespace Velmora::AC::UDP {

namespace {

[[noreturn]] void invalidUtf8()
{
    throw std::range_error("wstring_convert::from_bytes");
}

// Strict UTF-8 decoding: truncated or overlong sequences, surrogates and
// values above U+10FFFF are refused rather than sent as garbage.
std::u32string utf8ToUtf32(const std::string& text)
{
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t code = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
            minimum = 0x10000;
        } else {
            invalidUtf8();
        }
        // The sequence must fit in the bytes that remain; for example, a three-byte lead byte in
        // the last two bytes throws.
        if (length > text.size() - i) {
            invalidUtf8();
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                invalidUtf8();
            }
            // Each continuation byte adds six payload bits. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9,
            // which is above the 0x80 minimum. C0 80 gives 0 and is refused as overlong.
            code = (code << 6) | (next & 0x3F);
        }
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            invalidUtf8();
        }
        out.push_back(code);
        i += length;
    }
    return out;
}

} // namespace

SendChat::SendChat(std::uint8_t car, std::string text)
    : RequestPacket(SEND_CHAT)
    , carId(car)
    , message(std::move(text))
{
    // At most 255 bytes means at most 255 code points, since each code point takes at least one
    // byte, so writeUTF32's 255-unit limit is never reached.
    if (message.size() > MAX_MESSAGE_BYTES) {
        throw std::runtime_error("Maximum length of " + std::to_string(MAX_MESSAGE_BYTES) +
                                 " for message is excedded");
    }
}

void SendChat::writeTo(PacketWriter& writer) const
{
    // Decoding comes first, so invalid UTF-8 throws before any byte reaches the writer.
    const std::u32string units = utf8ToUtf32(message);
    writer.writeByte(type);
    writer.writeByte(carId);
    writer.writeUTF32(units);
}

} // namespace Velmora::AC::UDP
