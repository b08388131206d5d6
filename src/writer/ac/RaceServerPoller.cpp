/*
 * Runs the poll thread of the race-server link. run alternates two steps. pollOnce empties the
 * queue, then sends a car-info request for the next slot and a session-info request.
 * waitForNextPoll sleeps out the interval in waits of at most POLL_SLICE and sends whatever is
 * queued in the meantime. Other threads only push onto requestQueue under queueMutex and notify
 * requestQueued. Queued requests are sent only by the poll thread, with that mutex held. Sending a
 * real-time interval request also re-reads the car count from the server config.
 */
#include "ac/RaceServerPoller.hpp"

#include <algorithm>
#include <utility>

#include <spdlog/spdlog.h>

#include "ac/ServerConfig.hpp"
#include "ac/udp/ACSMEnhancedUDP.hpp"
#include "ac/udp/GetCarInfo.hpp"
#include "ac/udp/GetSessionInfo.hpp"
#include "ac/udp/PacketType.hpp"
#include "ac/udp/RealtimePositionInterval.hpp"
#include "ac/udp/SendChat.hpp"
#include "content/ContentPaths.hpp"
#include "content/ContentRoots.hpp"
#include "util/Util.hpp"

namespace Velmora::AC {

namespace {
// The longest a queued request waits while `running` is not looked at.
constexpr std::chrono::milliseconds POLL_SLICE{50};
} // namespace

RaceServerPoller::RaceServerPoller(std::uint16_t realtimeIntervalMs, bool acsmEnabled, Util::ContentRoots roots)
    : realtimeIntervalMs(realtimeIntervalMs)
    , acsmEnabled(acsmEnabled)
    , roots(std::move(roots))
{
}

RaceServerPoller::~RaceServerPoller() = default;

void RaceServerPoller::run(const std::atomic<bool>& running, const Send& send)
{
    try {
        // An exception from polling, waiting or send ends this loop and with it the thread.
        while (running) {
            pollOnce(send);
            waitForNextPoll(running, send);
        }
    } catch (const std::exception& e) {
        spdlog::error("Poll thread terminated due to exception. {}", e.what());
    }
}

void RaceServerPoller::sendChat(std::uint8_t carId, std::string text)
{
    std::lock_guard queueLock(queueMutex);
    requestQueue.push(std::make_unique<UDP::SendChat>(carId, std::move(text)));
}

void RaceServerPoller::queueStartRequests()
{
    {
        std::lock_guard queueLock(queueMutex);
        requestQueue.push(std::make_unique<UDP::RealtimePositionInterval>(realtimeIntervalMs));
        if (acsmEnabled) {
            requestQueue.push(std::make_unique<UDP::ACSMEnhancedUDP>());
        }
    }
    // The notify comes after the lock is released and wakes the poll thread's wait_until early, so
    // the requests go out without waiting for the slice to end.
    requestQueued.notify_one();
}

void RaceServerPoller::requestEveryCarInfo()
{
    {
        std::lock_guard queueLock(queueMutex);
        // maxCars starts at 1, so before any real-time interval request has been sent this queues
        // car 0 alone.
        for (std::int32_t car = 0; car < maxCars; ++car) {
            requestQueue.push(std::make_unique<UDP::GetCarInfo>(static_cast<std::uint8_t>(car)));
        }
    }
    requestQueued.notify_one();
}

void RaceServerPoller::waitForNextPoll(const std::atomic<bool>& running, const Send& send)
{
    // The deadline is fixed on entry, so time spent sending queued requests counts against the
    // interval.
    const auto next = std::chrono::steady_clock::now() + pollInterval;
    std::unique_lock queueLock(queueMutex);
    while (running) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= next) {
            return;
        }
        // Short waits: `running` is no part of the condition.
        requestQueued.wait_until(queueLock, std::min(next, now + POLL_SLICE),
                                 [this] { return !requestQueue.empty(); });
        // Runs after every wakeup, whether from a notify, a timeout or a spurious wake; an empty
        // queue makes it do nothing.
        sendQueuedRequests(send);
    }
}

void RaceServerPoller::pollOnce(const Send& send)
{
    {
        std::lock_guard queueLock(queueMutex);
        sendQueuedRequests(send);
    }
    send(UDP::GetCarInfo(static_cast<std::uint8_t>(nextCarIndex)));
    // Round robin over the slots: with maxCars 3 the slots go 0, 1, 2, 0, and so on.
    nextCarIndex = (nextCarIndex + 1) % maxCars;
    send(UDP::GetSessionInfo(UDP::GetSessionInfo::CURRENT_SESSION));
}

void RaceServerPoller::sendQueuedRequests(const Send& send)
{
    while (!requestQueue.empty()) {
        spdlog::debug("Pending request: {}", requestQueue.size());
        // Moved out before pop, so the request lives on after its queue slot is gone, while it is
        // sent.
        const std::unique_ptr<UDP::RequestPacket> request = std::move(requestQueue.front());
        requestQueue.pop();
        // A real-time interval request starts or restarts the link: polling begins again from slot
        // 0, and the car count is re-read before the request goes out.
        if (request->type == UDP::REALTIMEPOS_INTERVAL) {
            nextCarIndex = 0;
            updateMaxCars();
        }
        send(*request);
    }
}

void RaceServerPoller::updateMaxCars()
{
    try {
        const ServerConfig serverConfig = ServerConfig::fromIniFile(Util::constructServerConfigPath(roots).string());
        // MAX_CLIENTS of 0 (or missing) still polls car 0; car ids are one byte.
        maxCars = std::clamp(serverConfig.maxClients, 1, 256);
        spdlog::info("Server max car count updated to: {}", serverConfig.maxClients);
    } catch (const std::exception& e) {
        // A missing or unreadable config keeps the previous count, which is 1 at first.
        spdlog::warn("Cannot read the server configuration, keeping {} cars: {}", maxCars, e.what());
    }
}

} // namespace Velmora::AC
