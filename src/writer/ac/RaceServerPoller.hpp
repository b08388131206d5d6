#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <string>

#include "ac/RaceServerRequests.hpp"
#include "content/ContentRoots.hpp"

namespace Velmora::AC::UDP {
class RequestPacket;
}

namespace Velmora::AC {

// The poll thread of the race-server link and its request queue. Every poll
// interval it asks the race server about the next car slot and about the
// running session; in between it sends what was queued as soon as it comes:
// the start requests (real-time interval, ACSM extension) and what the game
// state asks for (RaceServerRequests). A real-time interval request first
// reads MAX_CLIENTS from server_cfg.ini (in the game folder of the roots
// handed in) again, so the car slots polled follow the race server's.
//
// Threads: run() is the poll thread's body; queueStartRequests, sendChat and
// requestEveryCarInfo are called from the handling thread (the last two inside
// a game-state handler, under the game state's lock). Locks: queueMutex guards
// the queue, the next car slot and the car count; it is taken after the game
// state's lock, never before, and held while queued requests are sent.
class RaceServerPoller final : public RaceServerRequests {
public:
    // Sends one request to the race server; errors are its own to log.
    using Send = std::function<void(const UDP::RequestPacket&)>;

    RaceServerPoller(std::uint16_t realtimeIntervalMs, bool acsmEnabled, Util::ContentRoots roots);
    ~RaceServerPoller();
    RaceServerPoller(const RaceServerPoller&) = delete;
    RaceServerPoller& operator=(const RaceServerPoller&) = delete;

    // Body of the poll thread: polls until `running` is cleared, sending
    // through `send`. An error ends the thread with an error line.
    void run(const std::atomic<bool>& running, const Send& send);
    // How long run() waits between cycles (3 s); set before the thread starts.
    void setPollInterval(std::chrono::milliseconds interval) { pollInterval = interval; }

    // The requests that start the link; again after the race server restarted.
    void queueStartRequests();
    void sendChat(std::uint8_t carId, std::string text) override;
    // Asks at once about every car slot, so drivers of a session taken over
    // mid-way are known in moments instead of one slot per poll.
    void requestEveryCarInfo() override;

private:
    void pollOnce(const Send& send);
    // Waits out the poll interval, sending queued requests as they come.
    void waitForNextPoll(const std::atomic<bool>& running, const Send& send);
    // Runs with queueMutex held.
    void sendQueuedRequests(const Send& send);
    void updateMaxCars();

    const std::uint16_t realtimeIntervalMs;
    const bool acsmEnabled;
    const Util::ContentRoots roots;
    std::chrono::milliseconds pollInterval{std::chrono::seconds(3)};
    std::mutex queueMutex;
    std::condition_variable requestQueued;
    std::queue<std::unique_ptr<UDP::RequestPacket>> requestQueue;
    std::int32_t nextCarIndex = 0;
    std::int32_t maxCars = 1;
};

} // namespace Velmora::AC
