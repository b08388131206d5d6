/*
 * Encodes the simulated race server's packets into datagrams. A local Out wraps a PacketWriter
 * over a MAX_DATAGRAM-byte buffer, writes the type byte first and offers chained writers for each
 * field width. Each encode function can therefore list its fields in wire order and finish with
 * the bytes written so far. New-session and session-info share one layout, as do join and leave,
 * and the type byte tells each pair apart. toUtf32 borrows the writer's chat request to convert
 * UTF-8.
 */
#include "support/simserver/ServerPacketEncoder.hpp"

#include <bit>
#include <stdexcept>

#include "ac/udp/PacketReader.hpp"
#include "ac/udp/PacketType.hpp"
#include "ac/udp/PacketWriter.hpp"
#include "ac/udp/SendChat.hpp"

namespace Velmora::TestSupport {

namespace UDP = AC::UDP;

namespace {

// PacketWriter writes what the writer sends (bytes, 16-bit numbers, UTF-32
// texts); the server side also needs 32-bit numbers, floats and 8-bit texts,
// which go through its byte writes so every bound check stays in one place.
class Out {
public:
    // The buffer is as large as the biggest datagram the writer receives, and the type byte always
    // comes first.
    explicit Out(std::uint8_t type)
        : buffer_(ServerPacketEncoder::MAX_DATAGRAM)
        , writer_(buffer_.data(), buffer_.size())
    {
        writer_.writeByte(type);
    }

    Out& u8(std::uint8_t v)
    {
        writer_.writeByte(v);
        return *this;
    }
    Out& u16(std::uint16_t v)
    {
        writer_.writeUint16(v);
        return *this;
    }
    Out& u32(std::uint32_t v)
    {
        // Room for all four bytes is checked first, so a 32-bit value is never written half; the
        // low 16 bits go first, so 0x00012345 writes 0x2345 and then 0x0001.
        writer_.checkForSpace(4);
        return u16(static_cast<std::uint16_t>(v & 0xFFFF)).u16(static_cast<std::uint16_t>(v >> 16));
    }
    Out& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    // Writes the float's bit pattern unchanged, with no numeric conversion.
    Out& f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
    Out& vec(const UDP::Vector3f& v) { return f32(v.x).f32(v.y).f32(v.z); }
    Out& text(const std::string& v)
    {
        // The length is checked before anything is written, so an oversize text leaves no partial
        // field behind.
        if (v.size() > 255) {
            throw std::runtime_error("Cannot write a text of " + std::to_string(v.size()) +
                                     " bytes, at most 255 fit the count byte");
        }
        // One check covers the count byte and every text byte; the string's bytes go out as they
        // are, with no character conversion.
        writer_.checkForSpace(1 + v.size());
        u8(static_cast<std::uint8_t>(v.size()));
        for (char c : v) {
            u8(static_cast<std::uint8_t>(c));
        }
        return *this;
    }
    Out& utf32(const std::u32string& v)
    {
        writer_.writeUTF32(v);
        return *this;
    }

    // Copies only the written prefix, not the whole MAX_DATAGRAM buffer.
    Bytes bytes() const { return Bytes(buffer_.begin(), buffer_.begin() + static_cast<long>(writer_.length())); }

private:
    Bytes buffer_;
    UDP::PacketWriter writer_;
};

// Shared by NEW_SESSION and SESSION_INFO, which differ only in the type byte.
Bytes session(std::uint8_t type, const UDP::Session& s)
{
    return Out(type)
        .u8(s.version)
        .u8(s.sessionIndex)
        .u8(s.currentSessionIndex)
        .u8(s.sessionCount)
        .utf32(s.serverName)
        .text(s.track)
        .text(s.trackConfig)
        .text(s.name)
        .u8(s.type)
        .u16(s.time)
        .u16(s.laps)
        .u16(s.waitTime)
        .u8(s.ambientTemp)
        .u8(s.roadTemp)
        .text(s.weather)
        .i32(s.elapsedMs)
        .bytes();
}

// Shared by NEW_CONNECTION and CONNECTION_CLOSED: the names go out as UTF-32, while model and skin
// are count-prefixed 8-bit texts.
Bytes connection(std::uint8_t type, const UDP::ConnectionEvent& c)
{
    return Out(type).utf32(c.driverName).utf32(c.driverGuid).u8(c.carId).text(c.carModel).text(c.carSkin).bytes();
}

} // namespace

Bytes ServerPacketEncoder::newSession(const UDP::Session& s)
{
    return session(UDP::NEW_SESSION, s);
}

Bytes ServerPacketEncoder::sessionInfo(const UDP::Session& s)
{
    return session(UDP::SESSION_INFO, s);
}

Bytes ServerPacketEncoder::encode(const UDP::NewConnection& packet)
{
    return connection(UDP::NEW_CONNECTION, packet);
}

Bytes ServerPacketEncoder::encode(const UDP::ConnectionClosed& packet)
{
    return connection(UDP::CONNECTION_CLOSED, packet);
}

Bytes ServerPacketEncoder::encode(const UDP::CarUpdate& p)
{
    return Out(UDP::CAR_UPDATE)
        .u8(p.carId)
        .vec(p.position)
        .vec(p.velocity)
        .u8(p.gear)
        .u16(p.engineRpm)
        .f32(p.normalizedSplinePos)
        .bytes();
}

Bytes ServerPacketEncoder::encode(const UDP::CarInfo& p)
{
    return Out(UDP::CAR_INFO)
        .u8(p.carId)
        .u8(p.isConnected ? 1 : 0)
        .utf32(p.carModel)
        .utf32(p.carSkin)
        .utf32(p.driverName)
        .utf32(p.driverTeam)
        .utf32(p.driverGuid)
        .bytes();
}

Bytes ServerPacketEncoder::encode(const UDP::SessionEnd& p)
{
    return Out(UDP::END_SESSION).utf32(p.filename).bytes();
}

Bytes ServerPacketEncoder::encode(const UDP::Chat& p)
{
    return Out(UDP::CHAT).u8(p.carId).utf32(p.message).bytes();
}

Bytes ServerPacketEncoder::encode(const UDP::ClientLoaded& p)
{
    return Out(UDP::CLIENT_LOADED).u8(p.carId).bytes();
}

Bytes ServerPacketEncoder::encode(const UDP::LapCompleted& p)
{
    // Checked before any writing, because the row count must fit one byte; the packet's own
    // carCount field is not written.
    if (p.cars.size() > 255) {
        throw std::runtime_error("A lap-completed packet holds at most 255 cars");
    }
    Out out(UDP::LAP_COMPLETED);
    out.u8(p.carId).u32(p.lapTime).u8(p.cuts).u8(static_cast<std::uint8_t>(p.cars.size()));
    for (const UDP::CarLap& car : p.cars) {
        // Each row is car id, total time, lap count and a finished flag of 0 or 1.
        out.u8(car.carId).u32(car.time).u16(car.laps).u8(car.hasFinished ? 1 : 0);
    }
    return out.f32(p.gripLevel).bytes();
}

Bytes ServerPacketEncoder::encode(const UDP::ClientEvent& p)
{
    Out out(UDP::CLIENT_EVENT);
    out.u8(p.eventType).u8(p.carId);
    // For other event types the byte is left out, so a reader must look at eventType to find the
    // fields after it.
    if (p.eventType == UDP::ClientEvent::COLLISION_WITH_CAR) {
        out.u8(p.otherCarId);
    }
    return out.f32(p.impactSpeed).vec(p.worldPosition).vec(p.relativePosition).bytes();
}

Bytes ServerPacketEncoder::encode(const UDP::ACSMSectorCompleted& p)
{
    return Out(UDP::ACSM_SECTOR_COMPLETED).u8(p.carId).u8(p.sector).u32(p.time).u8(p.cuts).bytes();
}

Bytes ServerPacketEncoder::encode(const UDP::ACSMTyreChanged& p)
{
    return Out(UDP::ACSM_TYRE_CHANGED).u8(p.carId).text(p.tyre).bytes();
}

Bytes ServerPacketEncoder::version(std::uint8_t protocolVersion)
{
    return Out(UDP::VERSION).u8(protocolVersion).bytes();
}

std::u32string ServerPacketEncoder::toUtf32(const std::string& utf8)
{
    // The writer's own chat request converts UTF-8 to UTF-32 (strictly); read
    // its code units back rather than keep a second converter.
    Bytes buffer(UDP::PacketWriter::DEFAULT_CAPACITY);
    UDP::PacketWriter writer(buffer.data(), buffer.size());
    // SendChat applies the chat limits and rejects invalid UTF-8 before anything is read back.
    UDP::SendChat(0, utf8).writeTo(writer);
    // The reader starts at offset 2, skipping the two bytes the request writes before its message.
    UDP::PacketReader reader(buffer.data(), writer.length(), 2);
    return reader.readUTF32();
}

} // namespace Velmora::TestSupport
