#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ac/udp/ResponsePacket.hpp"

namespace Velmora::TestSupport {

using Bytes = std::vector<std::uint8_t>;

// "35 05 0000803F" -> bytes; blanks are ignored.
Bytes fromHex(const std::string& hex);
std::string toHex(const Bytes& bytes);

// Builds a datagram field by field in the race server's wire format.
class Datagram {
public:
    explicit Datagram(std::uint8_t type) { bytes_.push_back(type); }

    Datagram& u8(std::uint8_t v);
    Datagram& u16(std::uint16_t v);
    Datagram& u32(std::uint32_t v);
    Datagram& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    Datagram& f32(float v);
    Datagram& vec(float x, float y, float z) { return f32(x).f32(y).f32(z); }
    Datagram& text(const std::string& v);
    Datagram& utf32(const std::u32string& v);

    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

// Decodes a datagram the way the receiver does: type from byte 0, the packet
// class from the rest. The bytes are copied into an allocation of exactly their
// size, so a read past the end is caught by the address sanitizer. Returns
// nullptr for the protocol-version packet (56), which carries nothing read.
std::unique_ptr<AC::UDP::ResponsePacket> decode(const Bytes& datagram);

// Every type the writer decodes.
const std::vector<std::uint8_t>& receivedTypes();

} // namespace Velmora::TestSupport
