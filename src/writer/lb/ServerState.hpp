#pragma once

// What the parts of the live leaderboard's WebSocket server share: the
// listener creates sessions with it, sessions subscribe through it and the
// broadcaster reaches every subscriber through it. Loop thread only, but for
// the counters, which any thread may read.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "lb/LeaderBoardServer.hpp"
#include "util/LogRateLimiter.hpp"

namespace Velmora::LB {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;
using Clock = std::chrono::steady_clock;

// Bytes ready to go on the wire as they are: one tick's frame, built once and
// shared read-only by every connection it is queued to, or a control frame.
using Frame = std::shared_ptr<const std::vector<std::uint8_t>>;

// Keys of the rate-limited lines about single connections.
constexpr std::string_view ACCEPT_FAILED = "Websocket server cannot accept a connection";
constexpr std::string_view STALLED_CLIENT = "Disconnecting a Websocket client that does not read";

class Subscriber {
public:
    virtual ~Subscriber() = default;
    virtual void send(const Frame& frame) = 0;
};

struct ServerState {
    void subscribe(const std::shared_ptr<Subscriber>& subscriber) { subscribers.insert(subscriber); }
    void unsubscribe(const std::shared_ptr<Subscriber>& subscriber) { subscribers.erase(subscriber); }
    void noteSkipped() { skippedMessages.fetch_add(1, std::memory_order_relaxed); }
    void noteStalled() { stalledClients.fetch_add(1, std::memory_order_relaxed); }
    void noteQueued(std::size_t bytes)
    {
        if (bytes > largestQueuedBytes.load(std::memory_order_relaxed)) {
            largestQueuedBytes.store(bytes, std::memory_order_relaxed);
        }
    }
    LeaderBoardServer::Statistics statistics() const
    {
        return {skippedMessages.load(std::memory_order_relaxed), largestQueuedBytes.load(std::memory_order_relaxed),
                stalledClients.load(std::memory_order_relaxed)};
    }

    LeaderBoardServer::Timeouts timeouts;
    // Connections whose WebSocket handshake is done and that are still open.
    std::unordered_set<std::shared_ptr<Subscriber>> subscribers;
    // Lines about single connections.
    Util::LogRateLimiter connectionLog;
    std::atomic<std::uint64_t> skippedMessages{0};
    std::atomic<std::size_t> largestQueuedBytes{0};
    std::atomic<std::uint64_t> stalledClients{0};
};

} // namespace Velmora::LB
