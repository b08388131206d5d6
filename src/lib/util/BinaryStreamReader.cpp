/*
 * Reads raw little-endian values and length-prefixed texts from a seekable stream, counting the
 * bytes between the starting position and the stream's end. Each read or skip checks that count
 * first and lowers it only after success, so lengths and record counts from the data are measured
 * against it before they size a string or a loop. Every contradiction throws through fail.
 */
#include "util/BinaryStreamReader.hpp"

#include <bit>
#include <cstring>
#include <limits>
#include <utility>

namespace Velmora::Util {

// Values are copied byte for byte, so only a little-endian machine gets the file's byte order.
static_assert(std::endian::native == std::endian::little, "the file readers assume a little-endian machine");

namespace {

// Small skips stay inside the stream's buffer; a seek would drop it.
constexpr std::int64_t SEEK_THRESHOLD = 4096;

} // namespace

BinaryStreamReader::BinaryStreamReader(std::istream& in, std::string what)
    : in_(in)
    , what_(std::move(what))
{
    // The bytes left are measured once: seek to the end, then back to where the caller left the
    // stream.
    const std::istream::pos_type start = in_.tellg();
    if (start == std::istream::pos_type(-1)) {
        fail("cannot tell the read position");
    }
    in_.seekg(0, std::ios::end);
    const std::istream::pos_type end = in_.tellg();
    in_.seekg(start);
    if (end == std::istream::pos_type(-1) || !in_) {
        fail("cannot find the end of the data");
    }
    remaining_ = end >= start ? static_cast<std::uint64_t>(end - start) : 0;
}

void BinaryStreamReader::read(void* destination, std::size_t size)
{
    // Asking for 4 bytes with 2 left fails before the stream is touched.
    if (size > remaining_) {
        fail("unexpected end of data (" + std::to_string(size) + " bytes wanted, " + std::to_string(remaining_) +
             " left)");
    }
    in_.read(static_cast<char*>(destination), static_cast<std::streamsize>(size));
    if (static_cast<std::size_t>(in_.gcount()) != size) {
        fail("read failed");
    }
    remaining_ -= size;
}

std::int32_t BinaryStreamReader::readInt32()
{
    std::int32_t value = 0;
    read(&value, sizeof value);
    return value;
}

std::uint8_t BinaryStreamReader::readByte()
{
    std::uint8_t value = 0;
    read(&value, sizeof value);
    return value;
}

float BinaryStreamReader::readFloat()
{
    float value = 0;
    read(&value, sizeof value);
    return value;
}

std::size_t BinaryStreamReader::readTextLength()
{
    const std::int32_t length = readInt32();
    if (length < 0) {
        fail("negative text length " + std::to_string(length));
    }
    // Checked against what is left before readText sizes its string, so a corrupt length cannot
    // allocate more than the data holds.
    if (static_cast<std::uint64_t>(length) > remaining_) {
        fail("text length " + std::to_string(length) + " runs past the end");
    }
    return static_cast<std::size_t>(length);
}

std::string BinaryStreamReader::readText()
{
    std::string text(readTextLength(), '\0');
    read(text.data(), text.size());
    return text;
}

void BinaryStreamReader::skipText()
{
    skip(static_cast<std::int64_t>(readTextLength()));
}

void BinaryStreamReader::skip(std::int64_t size)
{
    if (size < 0) {
        fail("negative skip of " + std::to_string(size) + " bytes");
    }
    if (static_cast<std::uint64_t>(size) > remaining_) {
        fail("skip of " + std::to_string(size) + " bytes runs past the end");
    }
    // A skip of up to 4096 bytes is read through and thrown away; a longer one seeks.
    if (size <= SEEK_THRESHOLD) {
        in_.ignore(size);
        if (in_.gcount() != size) {
            fail("read failed");
        }
    } else {
        in_.seekg(size, std::ios::cur);
        if (!in_) {
            fail("seek failed");
        }
    }
    remaining_ -= static_cast<std::uint64_t>(size);
}

std::size_t BinaryStreamReader::checkedCount(std::int32_t count, std::size_t minimumRecordSize, const char* item) const
{
    if (count <= 0) {
        return 0;
    }
    // Done in 64 bits: a count of 1000 records of at least 12 bytes needs 12000, and fails with
    // 5000 left.
    const auto wanted = static_cast<std::uint64_t>(count) * minimumRecordSize;
    if (wanted > remaining_) {
        fail(std::string(item) + " count " + std::to_string(count) + " needs " + std::to_string(wanted) +
             " bytes, only " + std::to_string(remaining_) + " left");
    }
    return static_cast<std::size_t>(count);
}

void BinaryStreamReader::fail(const std::string& message) const
{
    throw BinaryFormatError("Corrupt " + what_ + ": " + message);
}

} // namespace Velmora::Util
