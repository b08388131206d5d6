#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Velmora::AC::UDP {

// Little-endian writes into a send buffer the writer does not own. A datagram
// never fills the last byte of the buffer.
class PacketWriter {
public:
    static constexpr std::size_t DEFAULT_CAPACITY = 1000;

    explicit PacketWriter(std::uint8_t* data, std::size_t capacity = DEFAULT_CAPACITY);

    // Throws std::runtime_error unless `n` more bytes fit below the capacity.
    void checkForSpace(std::size_t n) const;

    void writeByte(std::uint8_t value);
    void writeUint16(std::uint16_t value);
    void writeInt16(std::int16_t value);
    // uint8 count of code units, then 4 bytes per unit.
    void writeUTF32(const std::u32string& text);

    const std::uint8_t* data() const { return data_; }
    std::size_t capacity() const { return capacity_; }
    // Bytes written so far: the datagram is data()[0, length()).
    std::size_t length() const { return length_; }

private:
    void writeUint32(std::uint32_t value);

    std::uint8_t* data_;
    std::size_t capacity_;
    std::size_t length_ = 0;
};

} // namespace Velmora::AC::UDP
