/*
 * Reads typed little-endian values off a received datagram and advances one shared offset. Each
 * read checks the remaining length with checkValidOffset before it touches any byte, and the wider
 * reads are built on readUint32. A datagram that is too short therefore throws std::runtime_error
 * at the first field that runs past its end.
 */
#include "ac/udp/PacketReader.hpp"

#include <bit>
#include <cmath>
#include <stdexcept>

#include "util/Util.hpp"

namespace Velmora::AC::UDP {

namespace {

std::uint32_t littleEndian32(const std::uint8_t* bytes)
{
    // Byte 0 is the least significant: 78 56 34 12 gives 0x12345678.
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

} // namespace

PacketReader::PacketReader(const std::uint8_t* data, std::size_t size, std::size_t offset)
    : data_(data)
    , size_(size)
    , offset_(offset)
{
}

void PacketReader::checkValidOffset(std::size_t n) const
{
    // Written as a subtraction so a huge `n` cannot wrap the sum around.
    if (offset_ > size_ || n > size_ - offset_) {
        // Example: size 10, offset 8, n 4 throws because 4 > 10 - 8. The first test also covers an
        // offset that was constructed past the end.
        throw std::runtime_error("Cannot read " + std::to_string(n) + " bytes at offset " + std::to_string(offset_) +
                                 " for buffer length " + std::to_string(size_));
    }
}

std::uint8_t PacketReader::readByte()
{
    checkValidOffset(1);
    return data_[offset_++];
}

std::uint16_t PacketReader::readUint16()
{
    checkValidOffset(2);
    // 34 12 reads as 0x1234.
    const auto value = static_cast<std::uint16_t>(data_[offset_] | (data_[offset_ + 1] << 8));
    offset_ += 2;
    return value;
}

std::uint32_t PacketReader::readUint32()
{
    checkValidOffset(4);
    const std::uint32_t value = littleEndian32(data_ + offset_);
    offset_ += 4;
    return value;
}

std::int32_t PacketReader::readInt32()
{
    // The same four bytes are reinterpreted as signed: FF FF FF FF reads as -1.
    return static_cast<std::int32_t>(readUint32());
}

float PacketReader::readFloat()
{
    const auto value = std::bit_cast<float>(readUint32());
    return std::isfinite(value) ? value : 0.0f;
}

Vector3f PacketReader::readVector3f()
{
    Vector3f v;
    v.x = readFloat();
    v.y = readFloat();
    v.z = readFloat();
    return v;
}

std::string PacketReader::readString()
{
    const std::size_t count = readByte();
    // The whole run of count bytes is checked once before it is viewed, so a count past the end
    // throws before any text is read.
    checkValidOffset(count);
    std::string text = Util::toValidUtf8(std::string_view(reinterpret_cast<const char*>(data_ + offset_), count));
    offset_ += count;
    return text;
}

std::u32string PacketReader::readUTF32()
{
    const std::size_t count = readByte();
    // The count is at most 255, so count * 4 cannot overflow. Checking every unit up front lets
    // the loop read without further checks.
    checkValidOffset(count * 4);
    std::u32string text;
    text.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(Util::toValidCodePoint(static_cast<char32_t>(littleEndian32(data_ + offset_))));
        offset_ += 4;
    }
    return text;
}

} // namespace Velmora::AC::UDP
