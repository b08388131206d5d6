#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ac/RaceServerRequests.hpp"

namespace Velmora::TestSupport {

// Stands in for the race-server link where a game-state handler asks
// something of the race server: keeps what was asked for a test to look at.
class RecordedRequests final : public AC::RaceServerRequests {
public:
    void sendChat(std::uint8_t carId, std::string text) override { chats.emplace_back(carId, std::move(text)); }
    void requestEveryCarInfo() override { ++everyCarInfoRequests; }

    std::vector<std::pair<std::uint8_t, std::string>> chats;
    int everyCarInfoRequests = 0;
};

} // namespace Velmora::TestSupport
