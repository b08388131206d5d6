/*
 * Test helpers that turn hex text into bytes and back, build datagrams field by field in
 * little-endian order, and decode datagrams through the same reader and packet dispatch the
 * receiver uses. A Datagram starts with its type byte, and each builder method appends to it and
 * returns the object, so calls chain. decode takes the finished bytes, chooses the packet from
 * byte 0 and returns the response packet on the heap.
 */
#include "Datagrams.hpp"

#include <bit>
#include <cctype>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "ac/udp/PacketReader.hpp"
#include "ac/udp/ReceivedPacket.hpp"

namespace Velmora::TestSupport {

namespace UDP = AC::UDP;

Bytes fromHex(const std::string& hex)
{
    // Whitespace is stripped first so digits can be grouped freely. Pairs are then read two
    // characters at a time, and an odd last digit is dropped because the loop needs i + 1 < size.
    std::string digits;
    for (char c : hex) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            digits += c;
        }
    }
    Bytes out;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        // std::stoul parses each pair in base 16 and throws if the pair does not start with a hex
        // digit.
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string toHex(const Bytes& bytes)
{
    std::string out;
    for (std::uint8_t b : bytes) {
        // Each byte becomes two upper-case digits, with a single space before every byte but the
        // first, so {0xC9, 0x07} gives "C9 07", the form the request tests compare against.
        out += fmt::format("{}{:02X}", out.empty() ? "" : " ", b);
    }
    return out;
}

Datagram& Datagram::u8(std::uint8_t v)
{
    bytes_.push_back(v);
    return *this;
}

Datagram& Datagram::u16(std::uint16_t v)
{
    // Low byte first: u16(0x1234) appends 0x34 then 0x12.
    return u8(static_cast<std::uint8_t>(v & 0xFF)).u8(static_cast<std::uint8_t>(v >> 8));
}

Datagram& Datagram::u32(std::uint32_t v)
{
    // Built from two u16 calls, so u32(0x12345678) appends 78 56 34 12.
    return u16(static_cast<std::uint16_t>(v & 0xFFFF)).u16(static_cast<std::uint16_t>(v >> 16));
}

Datagram& Datagram::f32(float v)
{
    // The float's bit pattern goes on the wire unchanged, so NaN and infinity can be sent for the
    // non-finite tests.
    return u32(std::bit_cast<std::uint32_t>(v));
}

Datagram& Datagram::text(const std::string& v)
{
    // The length prefix is the size cast to one byte, so the count matches only for texts of up to
    // 255 bytes. The bytes follow as they are, with no terminator.
    u8(static_cast<std::uint8_t>(v.size()));
    bytes_.insert(bytes_.end(), v.begin(), v.end());
    return *this;
}

Datagram& Datagram::utf32(const std::u32string& v)
{
    // The count is in code units, and each unit takes four little-endian bytes, so a count of 3 is
    // followed by 12 bytes.
    u8(static_cast<std::uint8_t>(v.size()));
    for (char32_t c : v) {
        u32(static_cast<std::uint32_t>(c));
    }
    return *this;
}

std::unique_ptr<UDP::ResponsePacket> decode(const Bytes& datagram)
{
    if (datagram.empty()) {
        throw std::invalid_argument("empty datagram");
    }
    const auto exact = std::make_unique<std::uint8_t[]>(datagram.size());
    std::copy(datagram.begin(), datagram.end(), exact.get());
    UDP::PacketReader reader(exact.get(), datagram.size());

    // decodePacket chooses the packet class from the type byte and reads the fields through the
    // reader, which the reader tests show starting at offset 1. An empty optional means the
    // receiver does not handle that type, and a bounds failure comes out as the reader's own
    // runtime_error.
    std::optional<UDP::ReceivedPacket> decoded = UDP::decodePacket(exact[0], reader);
    if (!decoded) {
        throw std::invalid_argument("not a received packet type: " + std::to_string(exact[0]));
    }
    if (reader.offset() > reader.size()) {
        throw std::logic_error("reader went past the datagram");
    }
    return std::visit(
        [](auto& packet) -> std::unique_ptr<UDP::ResponsePacket> {
            using Packet = std::decay_t<decltype(packet)>;
            // Only alternatives derived from ResponsePacket are moved onto the heap. Any other
            // alternative yields nullptr.
            if constexpr (std::is_base_of_v<UDP::ResponsePacket, Packet>) {
                return std::make_unique<Packet>(std::move(packet));
            } else {
                return nullptr;
            }
        },
        *decoded);
}

const std::vector<std::uint8_t>& receivedTypes()
{
    // The vector is filled once, on the first call, and the static keeps the returned reference
    // valid for the whole run.
    static const std::vector<std::uint8_t> types(UDP::receivedPacketTypes().begin(),
                                                 UDP::receivedPacketTypes().end());
    return types;
}

} // namespace Velmora::TestSupport
