#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ac/udp/Vector3f.hpp"

namespace Velmora::AC::UDP {

// Bounds-checked little-endian reads over one received datagram. The bytes
// come from the network: every read is tested against the received length
// first and fails with std::runtime_error instead of reading past it.
class PacketReader {
public:
    // `offset` starts behind the type byte, which the receiver reads itself.
    PacketReader(const std::uint8_t* data, std::size_t size, std::size_t offset = 1);

    // Throws std::runtime_error when `n` more bytes are not there.
    void checkValidOffset(std::size_t n) const;

    std::uint8_t readByte();
    std::uint16_t readUint16();
    std::uint32_t readUint32();
    std::int32_t readInt32();
    // A NaN or infinity on the wire reads as 0, so it never reaches sums,
    // comparisons or the database.
    float readFloat();
    Vector3f readVector3f();
    // uint8 byte count, then the bytes, made valid UTF-8 (Util::toValidUtf8).
    std::string readString();
    // uint8 count of code units, then 4 bytes per unit; a unit that is no
    // character (a surrogate, above 10FFFF) reads as U+FFFD.
    std::u32string readUTF32();

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t offset() const { return offset_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_;
};

} // namespace Velmora::AC::UDP
