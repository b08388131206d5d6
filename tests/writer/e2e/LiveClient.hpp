#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "writer/lb/MessageDecoder.hpp"

namespace Velmora::TestSupport {

// A browser's end of the live leaderboard: connects to ws://127.0.0.1:<port>/live
// (retrying until the server listens), then reads and decodes every message on
// a thread of its own until it is destroyed.
class LiveClient {
public:
    using Message = LeaderBoardWire::Message;
    using Clock = std::chrono::steady_clock;

    LiveClient(std::uint16_t port, Clock::duration connectTimeout);
    ~LiveClient();
    LiveClient(const LiveClient&) = delete;
    LiveClient& operator=(const LiveClient&) = delete;

    bool connected() const;
    std::vector<Message> messages() const;
    // Every feed record received so far, in arrival order.
    std::vector<LeaderBoardWire::Feed> feeds() const;
    // The first message, from the oldest on, that `match` accepts, waiting for
    // new ones until `timeout`; empty on time-out.
    std::optional<Message> waitFor(const std::function<bool(const Message&)>& match, Clock::duration timeout) const;
    // Why the connection failed or ended, or a message did not decode; empty while all is well.
    std::string error() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace Velmora::TestSupport
