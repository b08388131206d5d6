#include "lb/Broadcaster.hpp"

#include <utility>

#include "lb/WebSocketFrame.hpp"

namespace Velmora::LB {

Broadcaster::Broadcaster(asio::io_context& ioContext, ServerState& state, std::chrono::milliseconds interval,
                         LeaderBoardServer::MessageSource messageSource)
    : state(state), interval(interval), messageSource(std::move(messageSource)), timer(ioContext)
{
}

void Broadcaster::start()
{
    armTimer(Clock::now() + interval);
}

void Broadcaster::armTimer(Clock::time_point at)
{
    timer.expires_at(at);
    timer.async_wait([this](ErrorCode ec) {
        if (!ec) {
            tick();
        }
    });
}

void Broadcaster::tick()
{
    // The message is built on every tick, subscribers or not: building it also
    // sorts the table and consumes the pending feed entries.
    const auto count = static_cast<std::int32_t>(state.subscribers.size());
    const auto frame = std::make_shared<const std::vector<std::uint8_t>>(
        binaryFrame(messageSource(count, static_cast<std::int32_t>(interval.count()))));
    for (const auto& subscriber : state.subscribers) {
        subscriber->send(frame);
    }
    state.connectionLog.flush();

    // Ticks missed while the loop was busy are dropped, not caught up in a burst.
    Clock::time_point next = timer.expiry() + interval;
    const Clock::time_point now = Clock::now();
    if (next <= now) {
        next = now + interval;
    }
    armTimer(next);
}

} // namespace Velmora::LB
