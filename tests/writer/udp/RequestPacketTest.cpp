/*
 * Tests for serialising the requests sent to the race server. They cover the exact bytes of each
 * request class, the chat limits set by the one-byte count and the 1000-byte buffer, the refusal
 * of invalid UTF-8 before anything is written, and the writer's own bounds. The write helper
 * serialises into a buffer of the default capacity and returns the bytes the writer reached,
 * together with any error message.
 */
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Datagrams.hpp"
#include "ac/udp/ACSMEnhancedUDP.hpp"
#include "ac/udp/GetCarInfo.hpp"
#include "ac/udp/GetSessionInfo.hpp"
#include "ac/udp/PacketWriter.hpp"
#include "ac/udp/RealtimePositionInterval.hpp"
#include "ac/udp/SendChat.hpp"

namespace UDP = Velmora::AC::UDP;
using Velmora::TestSupport::Bytes;
using Velmora::TestSupport::toHex;

namespace {

struct Written {
    Bytes bytes;
    std::string error;
};

// Serialises like the sender: into a 1000-byte buffer, keeping what was written.
Written write(const UDP::RequestPacket& request, std::size_t capacity = UDP::PacketWriter::DEFAULT_CAPACITY)
{
    std::vector<std::uint8_t> buffer(capacity);
    UDP::PacketWriter writer(buffer.data(), capacity);
    Written out;
    try {
        request.writeTo(writer);
    } catch (const std::exception& e) {
        out.error = e.what();
    }
    // Only the first writer.length() bytes are kept, so a throw part way through still returns the
    // bytes written before it.
    out.bytes.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(writer.length()));
    return out;
}

std::string euros(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "\u20AC";
    }
    return text;
}

} // namespace

TEST(RequestPacketTest, SerialisedBytes)
{
    const struct {
        std::shared_ptr<UDP::RequestPacket> request;
        std::string hex;
    } cases[] = {
        {std::make_shared<UDP::GetSessionInfo>(), "CC FF FF"},
        {std::make_shared<UDP::GetSessionInfo>(2), "CC 02 00"},
        {std::make_shared<UDP::RealtimePositionInterval>(500), "C8 F4 01"},
        {std::make_shared<UDP::GetCarInfo>(7), "C9 07"},
        {std::make_shared<UDP::ACSMEnhancedUDP>(), "D2"},
        {std::make_shared<UDP::SendChat>(3, "Hi"), "CA 03 02 48 00 00 00 69 00 00 00"},
        {std::make_shared<UDP::SendChat>(0, ""), "CA 00 00"},
        // One code unit per code point, whatever its UTF-8 length.
        {std::make_shared<UDP::SendChat>(1, "\u00E9\u20AC\U0001F600"), "CA 01 03 E9 00 00 00 AC 20 00 00 00 F6 01 00"},
    };
    // The chat cases show the layout: type byte, car id, a one-byte count of code units, then each
    // unit as four little-endian bytes. An empty message ends right after the count.
    for (const auto& c : cases) {
        const Written out = write(*c.request);
        EXPECT_EQ(out.error, "") << c.hex;
        EXPECT_EQ(toHex(out.bytes), c.hex);
    }
}

TEST(RequestPacketTest, ChatLengthLimits)
{
    // 249 ASCII characters take 3 header bytes plus 249 * 4 = 996, making 999 bytes. That is the
    // most that fits, because the writer never fills the last byte of its buffer.
    EXPECT_EQ(write(UDP::SendChat(1, std::string(249, 'a'))).bytes.size(), 999u);
    // 85 three-byte characters: 255 bytes of UTF-8, 85 code units.
    EXPECT_EQ(write(UDP::SendChat(1, euros(85))).bytes.size(), 3u + 4u * 85u);

    const Written tooMany = write(UDP::SendChat(1, std::string(250, 'a')));
    // With 250 characters the units need 1000 bytes from offset 3. write catches the error and
    // returns it along with the bytes written before it.
    EXPECT_EQ(tooMany.error, "Space for 1000 is not available at current offset 3 for buffer length 1000");
    // Constructing a chat of 255 bytes is accepted even though writing it into the default buffer
    // would run out of room.
    EXPECT_NO_THROW(UDP::SendChat(1, std::string(255, 'a')));

    try {
        // The 256-byte limit is enforced in the constructor, before any writer is involved.
        UDP::SendChat(1, std::string(256, 'a'));
        FAIL() << "a 256-byte chat was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Maximum length of 255 for message is excedded");
    }
}

TEST(RequestPacketTest, ChatThatIsNotUtf8IsRefusedBeforeWriting)
{
    const std::string invalid[] = {
        "\xC3",             // cut short
        "a\x80",            // stray continuation byte
        "\xC0\xAF",         // overlong '/'
        "\xE0\x80\xAF",     // overlong, three bytes
        "\xED\xA0\x80",     // surrogate
        "\xF4\x90\x80\x80", // above U+10FFFF
        "\xFF",
        "\xE2\x82",         // euro sign without its last byte
    };
    for (const std::string& text : invalid) {
        std::vector<std::uint8_t> buffer(UDP::PacketWriter::DEFAULT_CAPACITY);
        UDP::PacketWriter writer(buffer.data());
        try {
            // The conversion fails with std::range_error, whether in construction or in writeTo,
            // since both are inside the try. The writer must stay at length 0.
            UDP::SendChat(2, text).writeTo(writer);
            ADD_FAILURE() << toHex(Bytes(text.begin(), text.end())) << " was sent";
        } catch (const std::range_error& e) {
            EXPECT_STREQ(e.what(), "wstring_convert::from_bytes");
        }
        EXPECT_EQ(writer.length(), 0u);
    }
}

TEST(RequestPacketTest, WriterNeverFillsTheLastByte)
{
    std::uint8_t buffer[3] = {};
    UDP::PacketWriter writer(buffer, 3);
    // writeUint16 stores the low byte first, so 0xABCD lands as CD AB.
    writer.writeUint16(0xABCD);
    try {
        // Offset 2 plus 1 reaches the length of 3, which the writer refuses. The failed write
        // leaves the length and the last byte untouched.
        writer.writeByte(1);
        FAIL() << "the last byte was written";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Space for 1 is not available at current offset 2 for buffer length 3");
    }
    EXPECT_EQ(writer.length(), 2u);
    EXPECT_EQ(buffer[0], 0xCD);
    EXPECT_EQ(buffer[1], 0xAB);
    EXPECT_EQ(buffer[2], 0);

    std::vector<std::uint8_t> big(4000);
    UDP::PacketWriter wide(big.data(), big.size());
    // The count is one byte: more than 255 units would be sent cut short.
    EXPECT_THROW(wide.writeUTF32(std::u32string(256, U'a')), std::runtime_error);
    EXPECT_EQ(wide.length(), 0u);
}
