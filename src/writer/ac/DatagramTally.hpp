#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace Velmora::AC {

// Datagrams from the race server counted by their type (byte 0), for a log
// line that tells an operator what they held: laps, connections, car updates.
//
// Threads: add on any thread, the rest anywhere.
class DatagramTally {
public:
    void add(std::uint8_t type, std::uint64_t count = 1);
    std::uint64_t count(std::uint8_t type) const;
    std::uint64_t total() const;

    // "45 completed laps, 1859 car updates, 1 session end": the completed
    // laps always, the other types counted in the packet table's order, then
    // types it does not know as "other datagrams".
    std::string describe() const;

private:
    std::array<std::atomic<std::uint64_t>, 256> counts_{};
};

} // namespace Velmora::AC
