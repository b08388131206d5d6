#pragma once

#include <chrono>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "lb/LeaderBoardServer.hpp"
#include "lb/ServerState.hpp"

namespace Velmora::LB {

// The broadcast timer: once per interval, on the loop thread, has the message
// built and sends it as one frame to every subscriber.
class Broadcaster {
public:
    Broadcaster(asio::io_context& ioContext, ServerState& state, std::chrono::milliseconds interval,
                LeaderBoardServer::MessageSource messageSource);

    // The first tick comes one interval from now.
    void start();

private:
    void armTimer(Clock::time_point at);
    void tick();

    ServerState& state;
    std::chrono::milliseconds interval;
    LeaderBoardServer::MessageSource messageSource;
    asio::steady_timer timer;
};

} // namespace Velmora::LB
