#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>

namespace Velmora::Util {

// A binary file whose content contradicts itself or ends too early.
class BinaryFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Little-endian reads from a seekable binary stream that know how many bytes
// are left, so counts and lengths from the file are checked before anything
// is allocated or skipped. Reads go straight to the stream, whose position
// stays that of the next unread byte.
class BinaryStreamReader {
public:
    // `what` names the file kind in error messages ("KN5 file").
    BinaryStreamReader(std::istream& in, std::string what);

    std::uint64_t remaining() const { return remaining_; }

    void read(void* destination, std::size_t size);
    std::int32_t readInt32();
    std::uint8_t readByte();
    float readFloat();
    // An int32 byte count followed by that many bytes.
    std::string readText();
    // The same, without keeping the bytes.
    void skipText();
    // Moves forward `size` bytes without keeping them.
    void skip(std::int64_t size);

    // The number of records a stored count announces, each at least
    // `minimumRecordSize` bytes long: 0 for a count of zero or less, an error
    // when the records cannot fit in what is left.
    std::size_t checkedCount(std::int32_t count, std::size_t minimumRecordSize, const char* item) const;

    [[noreturn]] void fail(const std::string& message) const;

private:
    std::size_t readTextLength();

    std::istream& in_;
    std::string what_;
    std::uint64_t remaining_ = 0;
};

} // namespace Velmora::Util
