/*
 * Appends little-endian fields to a caller's buffer at a running length. Each public write checks
 * for room first, and writeUTF32 checks its whole run of units before the unchecked private
 * writeUint32 loop writes them.
 */
#include "ac/udp/PacketWriter.hpp"

#include <stdexcept>

namespace Velmora::AC::UDP {

PacketWriter::PacketWriter(std::uint8_t* data, std::size_t capacity)
    : data_(data)
    , capacity_(capacity)
{
}

void PacketWriter::checkForSpace(std::size_t n) const
{
    // The test is >=, so one byte always stays free. Example: capacity 1000, length 998 and n 2
    // throws, so a datagram ends at 999 bytes at most.
    if (n >= capacity_ - length_) {
        throw std::runtime_error("Space for " + std::to_string(n) + " is not available at current offset " +
                                 std::to_string(length_) + " for buffer length " + std::to_string(capacity_));
    }
}

void PacketWriter::writeByte(std::uint8_t value)
{
    checkForSpace(1);
    data_[length_++] = value;
}

void PacketWriter::writeUint16(std::uint16_t value)
{
    checkForSpace(2);
    // The low byte goes first: 0x1234 goes out as 34 12.
    data_[length_++] = static_cast<std::uint8_t>(value & 0xFF);
    data_[length_++] = static_cast<std::uint8_t>(value >> 8);
}

void PacketWriter::writeInt16(std::int16_t value)
{
    // The two's complement bits pass through unchanged: -2 goes out as FE FF.
    writeUint16(static_cast<std::uint16_t>(value));
}

void PacketWriter::writeUint32(std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) {
        data_[length_++] = static_cast<std::uint8_t>((value >> shift) & 0xFF);
    }
}

void PacketWriter::writeUTF32(const std::u32string& text)
{
    // The count is one byte on the wire; a longer text would go out cut short.
    if (text.size() > 255) {
        throw std::runtime_error("Cannot write " + std::to_string(text.size()) +
                                 " UTF-32 code units, at most 255 fit the count byte");
    }
    writeByte(static_cast<std::uint8_t>(text.size()));
    checkForSpace(text.size() * 4);
    for (char32_t unit : text) {
        writeUint32(static_cast<std::uint32_t>(unit));
    }
}

} // namespace Velmora::AC::UDP
