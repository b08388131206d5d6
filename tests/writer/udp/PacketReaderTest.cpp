/*
 * Unit tests for the reader that decodes received datagrams. They cover little-endian numbers,
 * floats with non-finite values read as zero, texts in UTF-8 and UTF-32 with one-byte counts,
 * replacement of invalid encodings, and the exact wording of the bounds errors. Inputs are built
 * with the Datagram builder or fromHex. Byte 0 of every buffer is the type byte, so reading starts
 * at offset 1.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "Datagrams.hpp"
#include "ac/udp/PacketReader.hpp"

using Velmora::AC::UDP::PacketReader;
using Velmora::TestSupport::Bytes;
using Velmora::TestSupport::Datagram;
using Velmora::TestSupport::fromHex;

namespace {

// Runs one reading lambda over a fresh reader and returns the runtime_error message, or "no
// error", so the tests can compare exact messages. The captureless lambdas convert to this
// function pointer.
std::string readError(const Bytes& bytes, void (*read)(PacketReader&))
{
    PacketReader reader(bytes.data(), bytes.size());
    try {
        read(reader);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

} // namespace

TEST(PacketReaderTest, NumbersAreLittleEndian)
{
    const Bytes bytes = fromHex("00 FE 34 12 78 56 34 12 FE FF FF FF");
    PacketReader reader(bytes.data(), bytes.size());
    // Construction skips byte 0, so the first read takes 0xFE.
    EXPECT_EQ(reader.offset(), 1u);
    EXPECT_EQ(reader.readByte(), 0xFE);
    EXPECT_EQ(reader.readUint16(), 0x1234);
    EXPECT_EQ(reader.readUint32(), 0x12345678u);
    // The four bytes form 0xFFFFFFFE, which is -2 as a signed 32-bit value.
    EXPECT_EQ(reader.readInt32(), -2);
    EXPECT_EQ(reader.offset(), bytes.size());
}

TEST(PacketReaderTest, NonFiniteFloatsReadAsZero)
{
    const struct {
        float wire;
        float expected;
    } cases[] = {
        {1.5f, 1.5f},
        {-3.25e10f, -3.25e10f},
        {std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::denorm_min()},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {std::numeric_limits<float>::signaling_NaN(), 0.0f},
        {std::numeric_limits<float>::infinity(), 0.0f},
        {-std::numeric_limits<float>::infinity(), 0.0f},
    };
    // Finite values, denormals included, come back unchanged. Both kinds of NaN and both
    // infinities become 0.
    for (const auto& c : cases) {
        const Bytes bytes = Datagram(0).f32(c.wire).bytes();
        PacketReader reader(bytes.data(), bytes.size());
        EXPECT_EQ(reader.readFloat(), c.expected) << c.wire;
    }
}

TEST(PacketReaderTest, TextCountsAndLimits)
{
    // Count 0: an empty text that consumes its count byte.
    Bytes bytes = Datagram(0).text("").u8(9).bytes();
    PacketReader empty(bytes.data(), bytes.size());
    EXPECT_EQ(empty.readString(), "");
    // Offset 2 covers the type byte and the count byte, with no content after them.
    EXPECT_EQ(empty.offset(), 2u);

    // A UTF-32 count of 3 consumes 13 bytes, code units taken as they are.
    bytes = Datagram(0).utf32(U"a\u00E9\U0001F600").bytes();
    PacketReader three(bytes.data(), bytes.size());
    EXPECT_EQ(three.readUTF32(), U"a\u00E9\U0001F600");
    EXPECT_EQ(three.offset(), 14u);

    // Valid bytes of a text come through as they are, NUL included.
    bytes = Datagram(0).text(std::string("\xC3\xA9\x00z", 4)).bytes();
    PacketReader raw(bytes.data(), bytes.size());
    // The string is built with an explicit length of 4 so the embedded NUL is kept, and the reader
    // must not stop at it.
    EXPECT_EQ(raw.readString(), std::string("\xC3\xA9\x00z", 4));

    // The largest counts, complete and one byte short.
    bytes = Datagram(0).text(std::string(255, 'x')).bytes();
    // 257 is the type byte, plus the count byte, plus 255 characters.
    ASSERT_EQ(bytes.size(), 257u);
    PacketReader longest(bytes.data(), bytes.size());
    EXPECT_EQ(longest.readString(), std::string(255, 'x'));
    bytes.pop_back();
    // After pop_back the buffer is 256 bytes. The 255 content bytes start at offset 2 and would
    // end at 257, so the read fails.
    EXPECT_EQ(readError(bytes, [](PacketReader& r) { r.readString(); }),
              "Cannot read 255 bytes at offset 2 for buffer length 256");

    bytes = Datagram(0).utf32(std::u32string(255, U'\u20AC')).bytes();
    // 1022 = 2 + 255 * 4. One byte short, the 1020 content bytes starting at offset 2 no longer
    // fit in 1021.
    ASSERT_EQ(bytes.size(), 1022u);
    PacketReader longestUtf32(bytes.data(), bytes.size());
    EXPECT_EQ(longestUtf32.readUTF32(), std::u32string(255, U'\u20AC'));
    bytes.pop_back();
    EXPECT_EQ(readError(bytes, [](PacketReader& r) { r.readUTF32(); }),
              "Cannot read 1020 bytes at offset 2 for buffer length 1021");
}

TEST(PacketReaderTest, ReadsPastTheEndFail)
{
    const Bytes bytes = fromHex("00 01 02 03");
    // Offset 1 plus 4 bytes reaches 5, which is past the length of 4.
    EXPECT_EQ(readError(bytes, [](PacketReader& r) { r.readUint32(); }),
              "Cannot read 4 bytes at offset 1 for buffer length 4");
    // The first read takes offsets 1 and 2. The second read, at offset 3, would need offsets 3 and
    // 4.
    EXPECT_EQ(readError(bytes, [](PacketReader& r) { r.readUint16(); r.readUint16(); }),
              "Cannot read 2 bytes at offset 3 for buffer length 4");
    // Three bytes follow the type byte, so the fourth readByte is the one that fails, at offset 4.
    EXPECT_EQ(readError(bytes, [](PacketReader& r) {
                  for (int i = 0; i < 4; ++i) {
                      r.readByte();
                  }
              }),
              "Cannot read 1 bytes at offset 4 for buffer length 4");
    // A count byte pointing past the end.
    EXPECT_EQ(readError(fromHex("00 05 41"), [](PacketReader& r) { r.readString(); }),
              "Cannot read 5 bytes at offset 2 for buffer length 3");
    // UTF-32 counts are checked in bytes: a count of 1 needs 4 bytes from offset 2, but only 3
    // remain.
    EXPECT_EQ(readError(fromHex("00 01 41 42 43"), [](PacketReader& r) { r.readUTF32(); }),
              "Cannot read 4 bytes at offset 2 for buffer length 5");

    // A length that would wrap the bound around is still refused.
    PacketReader reader(bytes.data(), bytes.size());
    EXPECT_THROW(reader.checkValidOffset(std::numeric_limits<std::size_t>::max()), std::runtime_error);
    // The argument is a length from the current offset 1. A length of 3 ends exactly at the
    // buffer's end and passes, while 4 would run one byte past it.
    EXPECT_NO_THROW(reader.checkValidOffset(3));
    EXPECT_THROW(reader.checkValidOffset(4), std::runtime_error);
}

TEST(PacketReaderTest, TextsThatAreNotUtf8ReadAsValidText)
{
    const std::string R = "\xEF\xBF\xBD"; // U+FFFD
    const struct {
        std::string wire;
        std::string read;
    } texts[] = {
        {"Soft\xFF", "Soft" + R},                        // a byte that is never UTF-8
        {"M\xE9" "dium", "M" + R + "dium"},                  // Latin-1
        {"\xC3", R},                                     // a character cut short
        {"\xE2\x82", R},                                 // one replacement for the whole cut part
        {"\xC0\xAF", R + R},                             // an overlong '/'
        {"\xED\xA0\x80", R + R + R},                     // a surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},             // above 10FFFF
        {"a\x80\x80" "b", "a" + R + R + "b"},               // stray continuation bytes
        {"\xF0\x9F\x98\x80 ok", "\xF0\x9F\x98\x80 ok"}, // valid four-byte character
    };
    for (const auto& c : texts) {
        const Bytes bytes = Datagram(0).text(c.wire).u8(7).bytes();
        PacketReader reader(bytes.data(), bytes.size());
        // Each invalid sequence becomes U+FFFD, so the text read can be longer than the wire text.
        // In this table a character cut short gives one replacement, while overlong, surrogate and
        // out-of-range sequences give one replacement per byte.
        EXPECT_EQ(reader.readString(), c.read) << c.wire;
        EXPECT_EQ(reader.readByte(), 7) << "the count still decides what is consumed";
    }

    // Code units without a character: surrogates and values above 10FFFF.
    const Bytes bytes = Datagram(0).u8(4).u32(0x41).u32(0xD800).u32(0x110000).u32(0xFFFFFFFF).bytes();
    PacketReader reader(bytes.data(), bytes.size());
    // Code units that are surrogates or above U+10FFFF, 0xFFFFFFFF included, each read as U+FFFD,
    // and a valid unit such as 0x41 is kept.
    EXPECT_EQ(reader.readUTF32(), U"A\uFFFD\uFFFD\uFFFD");
}
