#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/simserver/ServerPacketEncoder.hpp"
#include "support/simserver/SimDriver.hpp"

namespace Velmora::TestSupport {

class SimServer;

// A timeline for the simulated race server: at time t (from the start of the
// replay) do X. Events with the same time run in the order they were added.
// Every builder returns the script, so a timeline reads as one chain.
class SimScript {
public:
    using Action = std::function<void(SimServer&)>;
    struct Event {
        std::chrono::milliseconds at;
        std::string label;
        Action action;
    };

    SimScript& at(std::chrono::milliseconds t, std::string label, Action action);
    // Sends a ready datagram.
    SimScript& send(std::chrono::milliseconds t, std::string label, Bytes datagram);

    // Protocol version (56): the server (re)started.
    SimScript& version(std::chrono::milliseconds t);
    // Makes `session` the server's session (answered to session-info
    // requests from then on) and announces it (50).
    SimScript& newSession(std::chrono::milliseconds t, AC::UDP::Session session);
    // Sends the current session's state unasked (59).
    SimScript& sessionInfo(std::chrono::milliseconds t);
    // Seats the driver (car-info answers follow) and announces it (51).
    SimScript& connect(std::chrono::milliseconds t, SimDriver driver);
    // Empties the car slot and announces it (52).
    SimScript& disconnect(std::chrono::milliseconds t, std::uint8_t carId);
    SimScript& clientLoaded(std::chrono::milliseconds t, std::uint8_t carId);
    // Sends the car's slot as a car-info reply (54), unasked.
    SimScript& carInfo(std::chrono::milliseconds t, std::uint8_t carId);
    SimScript& carUpdate(std::chrono::milliseconds t, AC::UDP::CarUpdate update);
    SimScript& lapCompleted(std::chrono::milliseconds t, AC::UDP::LapCompleted lap);
    SimScript& sectorCompleted(std::chrono::milliseconds t, AC::UDP::ACSMSectorCompleted sector);
    SimScript& tyreChanged(std::chrono::milliseconds t, AC::UDP::ACSMTyreChanged tyre);
    SimScript& chat(std::chrono::milliseconds t, std::uint8_t carId, const std::string& utf8Message);
    SimScript& clientEvent(std::chrono::milliseconds t, AC::UDP::ClientEvent event);
    SimScript& sessionEnd(std::chrono::milliseconds t, const std::string& resultFile);
    // Session-log lines; the server must have a session log open.
    SimScript& logLine(std::chrono::milliseconds t, std::string text);
    SimScript& logSectorTime(std::chrono::milliseconds t, std::uint8_t carId, int split, std::int32_t timeMs);
    SimScript& logTyreChange(std::chrono::milliseconds t, std::uint8_t carId, std::string driverName,
                             std::string compound);

    // The events sorted by time, ties in insertion order.
    std::vector<Event> ordered() const;
    std::size_t size() const { return events_.size(); }
    // Time of the last event.
    std::chrono::milliseconds duration() const;

private:
    std::vector<Event> events_;
};

} // namespace Velmora::TestSupport
