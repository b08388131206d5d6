#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace Velmora::TestSupport {

// One datagram the simulated race server received from the writer, with the
// fields of the request types it knows decoded (others stay at their defaults).
struct SimRequest {
    std::chrono::steady_clock::time_point at;
    std::vector<std::uint8_t> bytes;
    std::uint8_t type = 0;        // 0 for an empty datagram
    std::uint8_t carId = 0;       // car-info request (201), chat (202)
    std::int16_t sessionIndex = 0; // session-info request (204)
    std::uint16_t intervalMs = 0; // real-time interval (200)
    std::string message;          // chat (202), as UTF-8
    bool decoded = false;         // the known fields were all there
};

} // namespace Velmora::TestSupport
