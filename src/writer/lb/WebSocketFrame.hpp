#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace Velmora::LB {

// One unfragmented, uncompressed binary WebSocket frame as a server sends it
// (unmasked): header and payload in one buffer, the same bytes for every client.
std::vector<std::uint8_t> binaryFrame(std::span<const std::uint8_t> payload);

} // namespace Velmora::LB
