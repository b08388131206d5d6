/*
 * Tests for decoding received datagrams into response packet classes and for printing those
 * packets. Hex datagrams and builder-made ones go through the shared decode helper, and decodeAs
 * narrows the result to the expected class. The cases cover field values for each class, the
 * collision layout that depends on the event type, and exact minimum lengths with the error one
 * byte short. They also cover ignored trailing bytes, non-finite floats read as zero with speed
 * derived from velocity, and the labelled output of print.
 */
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "Datagrams.hpp"
#include "ac/udp/ACSMSectorCompleted.hpp"
#include "ac/udp/ACSMTyreChanged.hpp"
#include "ac/udp/CarInfo.hpp"
#include "ac/udp/CarUpdate.hpp"
#include "ac/udp/Chat.hpp"
#include "ac/udp/ClientEvent.hpp"
#include "ac/udp/ClientLoaded.hpp"
#include "ac/udp/ConnectionClosed.hpp"
#include "ac/udp/LapCompleted.hpp"
#include "ac/udp/NewConnection.hpp"
#include "ac/udp/Session.hpp"
#include "ac/udp/SessionEnd.hpp"

namespace UDP = Velmora::AC::UDP;
using Velmora::TestSupport::Bytes;
using Velmora::TestSupport::Datagram;
using Velmora::TestSupport::decode;
using Velmora::TestSupport::fromHex;

namespace {

// Ownership is taken from the base pointer only after dynamic_cast succeeds. release then rewraps
// the same object, so it is deleted exactly once. A nullptr from decode also fails the cast and
// throws logic_error.
template <typename T>
std::unique_ptr<T> decodeAs(const Bytes& datagram)
{
    auto packet = decode(datagram);
    auto* typed = dynamic_cast<T*>(packet.get());
    if (typed == nullptr) {
        throw std::logic_error("decoded into another class");
    }
    packet.release();
    return std::unique_ptr<T>(typed);
}

// Returns the runtime_error message or "no error". Other exceptions, such as invalid_argument for
// an unknown type, propagate to the test.
std::string decodeError(const Bytes& datagram)
{
    try {
        decode(datagram);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

std::string printed(const UDP::ResponsePacket& packet)
{
    std::ostringstream out;
    // print writes to std::cout, so cout's buffer is swapped for a string stream and restored
    // before the text is returned.
    auto* previous = std::cout.rdbuf(out.rdbuf());
    packet.print();
    std::cout.rdbuf(previous);
    return out.str();
}

} // namespace

TEST(ResponsePacketTest, DecodesHexDatagrams)
{
    const auto session = decodeAs<UDP::Session>(
        fromHex("32 04 01 01 03 01 53000000 02 6B73 00 01 51 02 1E00 0000 3C00 16 1E 01 77 24FAFFFF"));
    EXPECT_EQ(session->version, 4);
    EXPECT_EQ(session->sessionIndex, 1);
    EXPECT_EQ(session->currentSessionIndex, 1);
    EXPECT_EQ(session->sessionCount, 3);
    EXPECT_EQ(session->serverName, U"S");
    EXPECT_EQ(session->track, "ks");
    EXPECT_EQ(session->trackConfig, "");
    EXPECT_EQ(session->name, "Q");
    EXPECT_EQ(session->type, 2);
    EXPECT_EQ(session->time, 30);
    EXPECT_EQ(session->laps, 0);
    EXPECT_EQ(session->waitTime, 60);
    EXPECT_EQ(session->ambientTemp, 22);
    EXPECT_EQ(session->roadTemp, 30);
    EXPECT_EQ(session->weather, "w");
    // elapsedMs is read as a signed 32-bit value, which is why it can come out negative.
    EXPECT_EQ(session->elapsedMs, -1500);

    const auto update = decodeAs<UDP::CarUpdate>(
        fromHex("35 05 0000803F 00000040 000060C0 00004040 00008040 00000000 03 581B 0000003F"));
    EXPECT_EQ(update->carId, 5);
    EXPECT_EQ(update->position.x, 1.0f);
    EXPECT_EQ(update->position.y, 2.0f);
    EXPECT_EQ(update->position.z, -3.5f);
    EXPECT_EQ(update->velocity.x, 3.0f);
    EXPECT_EQ(update->velocity.y, 4.0f);
    EXPECT_EQ(update->velocity.z, 0.0f);
    EXPECT_EQ(update->gear, 3);
    EXPECT_EQ(update->engineRpm, 7000);
    EXPECT_EQ(update->normalizedSplinePos, 0.5f);
    // Speed is not on the wire. It is derived from the velocity (3, 4, 0): its length of 5 times
    // 3.6 gives 18 km/h. EXPECT_FLOAT_EQ allows for rounding in that product.
    EXPECT_FLOAT_EQ(update->speed, 18.0f);

    const auto info = decodeAs<UDP::CarInfo>(fromHex("36 02 01 01 61000000 00 01 42000000 00 01 37000000"));
    EXPECT_EQ(info->carId, 2);
    EXPECT_TRUE(info->isConnected);
    EXPECT_EQ(info->carModel, U"a");
    EXPECT_EQ(info->carSkin, U"");
    EXPECT_EQ(info->driverName, U"B");
    EXPECT_EQ(info->driverTeam, U"");
    EXPECT_EQ(info->driverGuid, U"7");
    // A disconnected car still carries all five text counts, and here every count is zero.
    EXPECT_FALSE(decodeAs<UDP::CarInfo>(fromHex("36 02 00 00 00 00 00 00"))->isConnected);

    const auto joined = decodeAs<UDP::NewConnection>(fromHex("33 01 41000000 01 39000000 04 02 6361 00"));
    EXPECT_EQ(joined->driverName, U"A");
    EXPECT_EQ(joined->driverGuid, U"9");
    EXPECT_EQ(joined->carId, 4);
    EXPECT_EQ(joined->carModel, "ca");
    EXPECT_EQ(joined->carSkin, "");
    const auto left = decodeAs<UDP::ConnectionClosed>(fromHex("34 00 00 09 00 01 73"));
    EXPECT_EQ(left->carId, 9);
    EXPECT_EQ(left->carSkin, "s");

    EXPECT_EQ(decodeAs<UDP::SessionEnd>(fromHex("37 01 66000000"))->filename, U"f");
    const auto chat = decodeAs<UDP::Chat>(fromHex("39 04 02 48000000 69000000"));
    EXPECT_EQ(chat->carId, 4);
    EXPECT_EQ(chat->message, U"Hi");
    EXPECT_EQ(decodeAs<UDP::ClientLoaded>(fromHex("3A 11"))->carId, 17);
    // A single byte is enough for this type, because nothing after the type byte is read.
    EXPECT_EQ(decode(fromHex("38")), nullptr);

    // The double space separates the header fields from the one standings row, which the grip
    // float follows.
    const auto lap = decodeAs<UDP::LapCompleted>(fromHex("49 07 10270000 02 01  07 10270000 0300 01  0000803F"));
    EXPECT_EQ(lap->carId, 7);
    EXPECT_EQ(lap->lapTime, 10000u);
    EXPECT_EQ(lap->cuts, 2);
    EXPECT_EQ(lap->carCount, 1);
    ASSERT_EQ(lap->cars.size(), 1u);
    EXPECT_EQ(lap->cars[0].carId, 7);
    EXPECT_EQ(lap->cars[0].time, 10000u);
    EXPECT_EQ(lap->cars[0].laps, 3);
    EXPECT_TRUE(lap->cars[0].hasFinished);
    EXPECT_EQ(lap->gripLevel, 1.0f);

    const auto sector = decodeAs<UDP::ACSMSectorCompleted>(fromHex("96 03 02 E8030000 01"));
    EXPECT_EQ(sector->carId, 3);
    EXPECT_EQ(sector->sector, 2);
    EXPECT_EQ(sector->time, 1000u);
    EXPECT_EQ(sector->cuts, 1);
    const auto tyre = decodeAs<UDP::ACSMTyreChanged>(fromHex("97 03 02 484D"));
    EXPECT_EQ(tyre->carId, 3);
    EXPECT_EQ(tyre->tyre, "HM");
}

TEST(ResponsePacketTest, CollisionOtherCarByteOnlyForCarCollisions)
{
    // For COLLISION_WITH_CAR the other car's id follows the car id, so every float sits one byte
    // later than in an environment collision.
    const auto withCar =
        decodeAs<UDP::ClientEvent>(fromHex("82 0A 01 02 00002041 0000803F 00000040 00004040 00008040 0000A040 0000C040"));
    EXPECT_EQ(withCar->eventType, UDP::ClientEvent::COLLISION_WITH_CAR);
    EXPECT_EQ(withCar->carId, 1);
    EXPECT_EQ(withCar->otherCarId, 2);
    EXPECT_EQ(withCar->impactSpeed, 10.0f);
    EXPECT_EQ(withCar->worldPosition.z, 3.0f);
    EXPECT_EQ(withCar->relativePosition.z, 6.0f);

    // Environment: the impact speed starts at byte 3.
    const auto withWall =
        decodeAs<UDP::ClientEvent>(fromHex("82 0B 01 00002041 0000803F 00000040 00004040 00008040 0000A040 0000C040"));
    EXPECT_EQ(withWall->eventType, UDP::ClientEvent::COLLISION_WITH_ENV);
    // With no such byte on the wire, otherCarId holds NO_OTHER_CAR instead of a value that was
    // read.
    EXPECT_EQ(withWall->otherCarId, UDP::ClientEvent::NO_OTHER_CAR);
    EXPECT_EQ(withWall->impactSpeed, 10.0f);
    EXPECT_EQ(withWall->worldPosition.x, 1.0f);
    EXPECT_EQ(withWall->relativePosition.z, 6.0f);
}

// Each type with empty texts and no standings rows: complete it decodes, and
// one byte short it fails on its last field, a datagram of 1 + the field widths.
TEST(ResponsePacketTest, ExactLengthAndOneByteShort)
{
    // Lengths count the type byte. For type 53: 1 + carId 1 + two vectors of 12 + gear 1 + rpm 2 +
    // spline 4 = 33. Type 73 appears with no row and with one row, and type 130 with and without
    // the other-car byte.
    const struct {
        Datagram datagram;
        std::size_t length;
        std::size_t lastFieldWidth;
    } cases[] = {
        {Datagram(50).u8(1).u8(0).u8(0).u8(1).utf32(U"").text("").text("").text("").u8(1).u16(0).u16(0).u16(0).u8(0)
             .u8(0).text("").i32(0), 23, 4},
        {Datagram(59).u8(1).u8(0).u8(0).u8(1).utf32(U"").text("").text("").text("").u8(1).u16(0).u16(0).u16(0).u8(0)
             .u8(0).text("").i32(0), 23, 4},
        {Datagram(51).utf32(U"").utf32(U"").u8(0).text("").text(""), 6, 1},
        {Datagram(52).utf32(U"").utf32(U"").u8(0).text("").text(""), 6, 1},
        {Datagram(53).u8(0).vec(0, 0, 0).vec(0, 0, 0).u8(0).u16(0).f32(0), 33, 4},
        {Datagram(54).u8(0).u8(1).utf32(U"").utf32(U"").utf32(U"").utf32(U"").utf32(U""), 8, 1},
        {Datagram(55).utf32(U""), 2, 1},
        {Datagram(57).u8(0).utf32(U""), 3, 1},
        {Datagram(58).u8(0), 2, 1},
        {Datagram(73).u8(0).u32(0).u8(0).u8(0).f32(0), 12, 4},
        {Datagram(73).u8(0).u32(0).u8(0).u8(1).u8(0).u32(0).u16(0).u8(0).f32(0), 20, 4},
        {Datagram(130).u8(10).u8(0).u8(1).f32(0).vec(0, 0, 0).vec(0, 0, 0), 32, 4},
        {Datagram(130).u8(11).u8(0).f32(0).vec(0, 0, 0).vec(0, 0, 0), 31, 4},
        {Datagram(150).u8(0).u8(0).u32(0).u8(0), 8, 1},
        {Datagram(151).u8(0).text(""), 3, 1},
    };
    // The declared length is checked first, so a mistake in a builder chain shows up as a size
    // mismatch rather than as a confusing decode error.
    for (const auto& c : cases) {
        Bytes bytes = c.datagram.bytes();
        const int type = bytes[0];
        ASSERT_EQ(bytes.size(), c.length) << type;
        EXPECT_NO_THROW(decode(bytes)) << type;

        // Removing the last byte cuts into the last field, which starts at length minus width. For
        // example, the 33-byte car update fails reading 4 bytes at offset 29 of a 32-byte buffer.
        bytes.pop_back();
        EXPECT_EQ(decodeError(bytes), "Cannot read " + std::to_string(c.lastFieldWidth) + " bytes at offset " +
                                          std::to_string(c.length - c.lastFieldWidth) + " for buffer length " +
                                          std::to_string(c.length - 1))
            << type;
    }
    // A car update cut to 32 bytes fails on the first field that no longer
    // fits: the 4-byte float at offset 29.
    EXPECT_EQ(decodeError(Bytes(32, 53)), "Cannot read 4 bytes at offset 29 for buffer length 32");
}

TEST(ResponsePacketTest, TrailingBytesAreIgnored)
{
    // Three extra bytes after a complete ClientLoaded are left unread, and no error is raised.
    Bytes bytes = fromHex("3A 11 FF FF FF");
    EXPECT_EQ(decodeAs<UDP::ClientLoaded>(bytes)->carId, 17);
    // Two standings rows, then the grip float, then one extra byte 0xEE. The row count decides how
    // much is read, so the extra byte is ignored.
    bytes = Datagram(73).u8(1).u32(5).u8(0).u8(2).u8(1).u32(5).u16(1).u8(0).u8(2).u32(6).u16(1).u8(1).f32(0.9f)
                .u8(0xEE).bytes();
    const auto lap = decodeAs<UDP::LapCompleted>(bytes);
    ASSERT_EQ(lap->cars.size(), 2u);
    EXPECT_EQ(lap->cars[1].carId, 2);
    EXPECT_EQ(lap->cars[1].time, 6u);
    EXPECT_TRUE(lap->cars[1].hasFinished);
    EXPECT_EQ(lap->gripLevel, 0.9f);
}

TEST(ResponsePacketTest, NonFiniteFloatsAndSpeed)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The non-finite position, velocity and spline floats read as 0. Speed is computed from the
    // cleaned velocity (0, 3, 4), so it is still 18.
    auto update = decodeAs<UDP::CarUpdate>(Datagram(53).u8(1).vec(nan, 1, 2).vec(inf, 3, 4).u8(1).u16(0).f32(-inf)
                                               .bytes());
    EXPECT_EQ(update->position.x, 0.0f);
    EXPECT_EQ(update->velocity.x, 0.0f);
    EXPECT_EQ(update->normalizedSplinePos, 0.0f);
    EXPECT_FLOAT_EQ(update->speed, 18.0f);

    // A velocity whose length in km/h does not fit a float gives no speed.
    const float huge = std::numeric_limits<float>::max();
    // The length of (max, max, 0) is beyond the float range, so the speed is stored as 0 rather
    // than as a non-finite value.
    update = decodeAs<UDP::CarUpdate>(Datagram(53).u8(1).vec(0, 0, 0).vec(huge, huge, 0).u8(1).u16(0).f32(0).bytes());
    EXPECT_EQ(update->speed, 0.0f);

    // Event type 11 has no other-car byte, so the NaN lands in impactSpeed and is read as 0.
    const auto event = decodeAs<UDP::ClientEvent>(Datagram(130).u8(11).u8(0).f32(nan).vec(inf, 1, 1).vec(1, 1, -inf)
                                                      .bytes());
    EXPECT_EQ(event->impactSpeed, 0.0f);
    EXPECT_EQ(event->worldPosition.x, 0.0f);
    EXPECT_EQ(event->relativePosition.z, 0.0f);
    const auto lap = decodeAs<UDP::LapCompleted>(Datagram(73).u8(0).u32(0).u8(0).u8(0).f32(nan).bytes());
    EXPECT_EQ(lap->gripLevel, 0.0f);
}

TEST(ResponsePacketTest, PrintsLabelledFields)
{
    // These packets are filled in by hand rather than decoded, so print is tested on its own.
    UDP::CarUpdate update;
    update.carId = 4;
    update.position = {1.5f, -2.0f, 3.0f};
    update.velocity = {10.0f, 0.0f, 0.25f};
    update.gear = 3;
    update.engineRpm = 6500;
    update.normalizedSplinePos = 0.5f;
    update.speed = 36.9f;

    UDP::ClientEvent wall;
    wall.eventType = UDP::ClientEvent::COLLISION_WITH_ENV;
    wall.carId = 2;
    wall.impactSpeed = -12.7f;
    wall.worldPosition = {1.0f, 2.0f, 3.0f};
    wall.relativePosition = {0.5f, 0.0f, -1.0f};

    UDP::LapCompleted lap;
    lap.carId = 1;
    lap.lapTime = 90123;
    lap.cuts = 0;
    lap.carCount = 1;
    lap.cars.resize(1);
    lap.cars[0].carId = 1;
    lap.cars[0].time = 90123;
    lap.cars[0].laps = 2;
    lap.gripLevel = 0.98f;

    UDP::ACSMSectorCompleted sector;
    sector.carId = 6;
    sector.sector = 0;
    sector.time = 31000;

    UDP::CarInfo info;
    info.carId = 8;
    info.isConnected = true;
    info.carModel = U"ks_\u00E9";
    info.driverName = U"N";

    // The printed speed is truncated to an integer: 36.9 shows as 36, and -12.7 below shows as
    // -12.
    EXPECT_EQ(printed(update), "Car ID: 4\nPosition: (1.5, -2, 3)\nVelocity: (10, 0, 0.25)\nGear: 3\nRPM: 6500\n"
                               "Normalised Spline Position: 0.5\nSpeed: 36\n");
    EXPECT_EQ(printed(wall), "Collision with Environment\nCar ID: 2\nImpact Speed: -12\nPosition: (1, 2, 3)\n"
                             "Relative Position: (0.5, 0, -1)\n");
    // Has Finished prints 0 because that field of the resized row was left at its default.
    EXPECT_EQ(printed(lap), "Car ID: 1\nLap Time: 90123\nCuts: 0\nCar Count: 1\n"
                            "Car ID: 1 Time: 90123 Laps: 2 Has Finished: 0\nGrip: 0.98\n");
    // Sector numbers print one-based, so sector 0 appears as Sector 1.
    EXPECT_EQ(printed(sector), "Car ID: 6 Sector 1: 31000 Cuts: 0\n");
    // Here U+00E9 in the UTF-32 model prints as the single byte 0xE9, not in its UTF-8 form, and
    // texts that were never set print empty.
    EXPECT_EQ(printed(info), "Car ID: 8\nConnected: 1\nCar Model: ks_\xE9\nCar Skin: \nDriver Name: N\n"
                             "Driver Team: \nSteam GUID: \n");
}
