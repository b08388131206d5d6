#pragma once

#include <cstdint>
#include <string>

namespace Velmora::AC {

// What the game state asks of the race server; the UDP fetcher queues it for
// its poll thread. Called on the handling thread, inside a handler.
class RaceServerRequests {
public:
    // A chat message to the driver in car slot `carId` (at most 255 bytes of UTF-8).
    virtual void sendChat(std::uint8_t carId, std::string text) = 0;
    // A car-info request for every car slot of the race server at once.
    virtual void requestEveryCarInfo() = 0;

protected:
    RaceServerRequests() = default;
    ~RaceServerRequests() = default;
    RaceServerRequests(const RaceServerRequests&) = default;
    RaceServerRequests& operator=(const RaceServerRequests&) = default;
};

} // namespace Velmora::AC
