/*
 * Encodes a payload as one final, unmasked binary WebSocket frame: the opcode byte, the length in
 * the shortest of three encodings, then a copy of the payload.
 */
#include "lb/WebSocketFrame.hpp"

#include <algorithm>

namespace Velmora::LB {

namespace {

constexpr std::uint8_t FIN_BINARY = 0x82;
// Payload lengths up to 125 fit the second byte; 126 and 127 announce 16 and 64 bits of length.
constexpr std::size_t SHORT_LENGTH_LIMIT = 125;
constexpr std::size_t MEDIUM_LENGTH_LIMIT = 0xFFFF;
constexpr std::uint8_t MEDIUM_LENGTH = 126;
constexpr std::uint8_t LONG_LENGTH = 127;

} // namespace

std::vector<std::uint8_t> binaryFrame(std::span<const std::uint8_t> payload)
{
    const std::size_t size = payload.size();
    std::vector<std::uint8_t> frame;
    // Ten bytes is the most the header takes: the opcode byte, the length byte and up to eight
    // extended length bytes.
    frame.reserve(size + 10);
    frame.push_back(FIN_BINARY);
    std::size_t lengthBytes = 0;
    if (size <= SHORT_LENGTH_LIMIT) {
        frame.push_back(static_cast<std::uint8_t>(size));
    } else if (size <= MEDIUM_LENGTH_LIMIT) {
        frame.push_back(MEDIUM_LENGTH);
        lengthBytes = 2;
    } else {
        frame.push_back(LONG_LENGTH);
        lengthBytes = 8;
    }
    // Big-endian, as the protocol wants.
    for (std::size_t i = lengthBytes; i > 0; --i) {
        frame.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(size) >> (8 * (i - 1))));
    }
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

} // namespace Velmora::LB
