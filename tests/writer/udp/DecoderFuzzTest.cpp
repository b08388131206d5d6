/*
 * Fuzz tests checking that the packet decoder either succeeds or throws its bounds error and
 * nothing else. For each received type a full, valid datagram is built. One test decodes every
 * proper prefix of it and expects each prefix to fail. The other decodes thousands of random or
 * mutated datagrams per type and checks that the packets that survive carry only finite floats.
 */
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "Datagrams.hpp"
#include "ac/udp/CarUpdate.hpp"
#include "ac/udp/ClientEvent.hpp"
#include "ac/udp/LapCompleted.hpp"

namespace UDP = Velmora::AC::UDP;
using Velmora::TestSupport::Bytes;
using Velmora::TestSupport::Datagram;
using Velmora::TestSupport::decode;
using Velmora::TestSupport::receivedTypes;

namespace {

// A valid datagram of `type` with texts and standings rows, so that truncation
// and byte flips reach every field.
Bytes fullDatagram(std::uint8_t type)
{
    // The types that share a case get the same bytes apart from the type. Non-empty texts and
    // non-ASCII UTF-32 characters are included so that mutations land inside counts and contents.
    switch (type) {
    case 50:
    case 59:
        return Datagram(type).u8(4).u8(1).u8(2).u8(3).utf32(U"Server \u00E9").text("ks_vallelunga").text("club")
            .text("Race").u8(3).u16(30).u16(12).u16(60).u8(24).u8(31).text("3_clear").i32(123456).bytes();
    case 51:
    case 52:
        return Datagram(type).utf32(U"Driver").utf32(U"7656119").u8(3).text("ks_bmw_m3").text("red").bytes();
    case 53:
        return Datagram(type).u8(3).vec(1, 2, 3).vec(10, 0, 5).u8(4).u16(7000).f32(0.25f).bytes();
    case 54:
        return Datagram(type).u8(3).u8(1).utf32(U"ks_bmw").utf32(U"red").utf32(U"Driver").utf32(U"Team")
            .utf32(U"7656").bytes();
    case 55: return Datagram(type).utf32(U"results/2024_race.json").bytes();
    case 56: return Datagram(type).u8(4).bytes();
    case 57: return Datagram(type).u8(3).utf32(U"hello \U0001F600").bytes();
    case 58: return Datagram(type).u8(3).bytes();
    case 73:
        // The standings count byte is 2 and two full rows follow, so truncations and flips can
        // reach row fields as well as the grip float.
        return Datagram(type).u8(3).u32(90000).u8(1).u8(2).u8(3).u32(90000).u16(4).u8(0).u8(1).u32(91000).u16(4)
            .u8(1).f32(0.97f).bytes();
    case 130: return Datagram(type).u8(10).u8(3).u8(4).f32(20).vec(1, 2, 3).vec(0, 1, 0).bytes();
    case 150: return Datagram(type).u8(3).u8(1).u32(31000).u8(0).bytes();
    case 151: return Datagram(type).u8(3).text("M").bytes();
    // Throwing for an unlisted type makes both tests fail loudly if receivedTypes gains a type
    // that has no datagram here.
    default: throw std::invalid_argument("no datagram for type " + std::to_string(type));
    }
}

// Decoding may only succeed or fail with the codec's bounds error; on success
// no float that reaches the game state may be NaN or infinite.
void expectCleanDecode(const Bytes& datagram, const std::string& what)
{
    try {
        const auto packet = decode(datagram);
        // Only the three classes with floats are inspected. Any other packet passes as long as
        // decode did not throw.
        if (const auto* update = dynamic_cast<const UDP::CarUpdate*>(packet.get())) {
            EXPECT_TRUE(std::isfinite(update->speed) && std::isfinite(update->normalizedSplinePos) &&
                        std::isfinite(update->position.x) && std::isfinite(update->velocity.z))
                << what;
        } else if (const auto* event = dynamic_cast<const UDP::ClientEvent*>(packet.get())) {
            EXPECT_TRUE(std::isfinite(event->impactSpeed) && std::isfinite(event->relativePosition.z)) << what;
        } else if (const auto* lap = dynamic_cast<const UDP::LapCompleted*>(packet.get())) {
            // The stored rows must match the count byte even when mutation changed the count.
            EXPECT_EQ(lap->cars.size(), lap->carCount) << what;
            EXPECT_TRUE(std::isfinite(lap->gripLevel)) << what;
        }
    } catch (const std::runtime_error& e) {
        // rfind at position 0 is a prefix test: it returns 0 only when the message starts with
        // "Cannot read ".
        EXPECT_EQ(std::string(e.what()).rfind("Cannot read ", 0), 0u) << what << ": " << e.what();
    } catch (const std::exception& e) {
        // Any other exception counts as a failure, including decode's invalid_argument and
        // logic_error.
        ADD_FAILURE() << what << ": unexpected " << e.what();
    }
}

} // namespace

TEST(DecoderFuzzTest, EveryTruncationFailsCleanly)
{
    for (std::uint8_t type : receivedTypes()) {
        const Bytes full = fullDatagram(type);
        // The full datagram has to decode, or the prefix failures below would prove nothing.
        EXPECT_NO_THROW(decode(full)) << int(type);
        // 56 reads nothing, so every prefix of it is complete.
        for (std::size_t length = 1; length < full.size() && type != 56; ++length) {
            const Bytes prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
            try {
                decode(prefix);
                // Reaching this line means the decoder stopped reading before the last byte of the
                // full datagram.
                ADD_FAILURE() << "type " << int(type) << " decoded from " << length << " of " << full.size()
                              << " bytes";
            } catch (const std::runtime_error& e) {
                // Only runtime_error is caught here. Any other exception escapes and gtest reports
                // it as a failure of the test.
                EXPECT_EQ(std::string(e.what()).rfind("Cannot read ", 0), 0u) << e.what();
            }
        }
    }
}

TEST(DecoderFuzzTest, RandomAndMutatedDatagramsFailCleanly)
{
    // The fixed seed makes the sequence reproducible, along with any round number reported in a
    // failure.
    std::mt19937 random(20240501);
    std::uniform_int_distribution<int> byte(0, 255);
    // coin gives 0 in one case of four, so about a quarter of the rounds are pure noise.
    std::uniform_int_distribution<int> coin(0, 3);

    for (std::uint8_t type : receivedTypes()) {
        const Bytes full = fullDatagram(type);
        for (int round = 0; round < 3000; ++round) {
            Bytes datagram;
            if (coin(random) == 0) {
                // Pure noise of any length up to beyond the longest text.
                const std::size_t length = std::uniform_int_distribution<std::size_t>(1, 1100)(random);
                datagram.resize(length);
                for (auto& b : datagram) {
                    b = static_cast<std::uint8_t>(byte(random));
                }
            } else {
                // A valid datagram with a few bytes changed, cut or extended.
                datagram = full;
                const int flips = std::uniform_int_distribution<int>(1, 4)(random);
                for (int i = 0; i < flips; ++i) {
                    // Index 0 is left out so that the flips hit fields only.
                    datagram[std::uniform_int_distribution<std::size_t>(1, datagram.size() - 1)(random)] =
                        static_cast<std::uint8_t>(byte(random));
                }
                const std::size_t length = std::uniform_int_distribution<std::size_t>(1, full.size() + 8)(random);
                // resize either cuts the datagram or pads it with up to 8 copies of one random
                // byte, which covers both truncation and trailing bytes.
                datagram.resize(length, static_cast<std::uint8_t>(byte(random)));
            }
            // Byte 0 is forced to the type under test so that noise reaches that type's decoder
            // instead of being refused as an unknown type.
            datagram[0] = type;
            expectCleanDecode(datagram, "type " + std::to_string(type) + " round " + std::to_string(round));
        }
    }
}
