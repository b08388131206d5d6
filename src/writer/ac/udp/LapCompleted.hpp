#pragma once

#include <cstdint>
#include <vector>

#include "ac/udp/CarLap.hpp"
#include "ac/udp/ResponsePacket.hpp"

namespace Velmora::AC::UDP {

class PacketReader;

// A car crossed the line (73), with the race server's standings after it.
class LapCompleted : public ResponsePacket {
public:
    LapCompleted() = default;
    explicit LapCompleted(PacketReader& reader);
    void print() const override;
    // Whether `other` reports the same: a duplicated datagram.
    bool sameReportAs(const LapCompleted& other) const;

    std::uint8_t carId = 0;
    std::uint32_t lapTime = 0; // ms
    std::uint8_t cuts = 0;
    std::uint8_t carCount = 0;
    std::vector<CarLap> cars;
    float gripLevel = 0.0f;
};

} // namespace Velmora::AC::UDP
