#include "lb/LeaderBoardServer.hpp"

#include <iostream>
#include <optional>
#include <string>
#include <stdexcept>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <spdlog/spdlog.h>

#include "lb/BroadcastInterval.hpp"
#include "lb/Broadcaster.hpp"
#include "lb/Listener.hpp"
#include "lb/ServerState.hpp"
#include "lb/TlsContext.hpp"

namespace Velmora::LB {

namespace {

// The line the writer prints on standard output when the server cannot
// start; the same text is the error that ends the writer's main sequence,
// which stops its other threads in order.
constexpr const char* FAILED = "Failed to start Websocket server. Terminating...";

[[noreturn]] void failToStart(LeaderBoardServer::StartFailure::Cause cause, const std::string& reason)
{
    spdlog::error("{}", reason);
    std::cout << FAILED << std::endl;
    throw LeaderBoardServer::StartFailure(cause, reason);
}

// The address as an operator reads it; empty means every interface.
std::string addressAndPort(const std::string& address, std::int32_t port)
{
    if (address.empty()) {
        return "port " + std::to_string(port) + " of every interface";
    }
    const bool ipv6 = address.find(':') != std::string::npos;
    return (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// An interval of 0 or less would make the timer fire without pause, spinning the
// main thread and keeping the leaderboard lock from the race-server threads.
std::int32_t usableInterval(std::int32_t broadcastIntervalMS)
{
    constexpr std::int32_t DEFAULT_INTERVAL_MS = DEFAULT_BROADCAST_INTERVAL_MS;
    if (broadcastIntervalMS > 0) {
        return broadcastIntervalMS;
    }
    spdlog::warn("Leaderboard broadcast interval of {} ms is not positive, using {} ms", broadcastIntervalMS,
                 DEFAULT_INTERVAL_MS);
    return DEFAULT_INTERVAL_MS;
}

} // namespace

struct LeaderBoardServer::Impl {
    Impl(std::int32_t broadcastIntervalMS, MessageSource messageSource)
        : broadcaster(ioContext, state, std::chrono::milliseconds(broadcastIntervalMS), std::move(messageSource))
    {
    }

    std::string listenAddress;
    // Declared before the loop so that connections still alive when the loop
    // is destroyed never outlive their TLS context.
    std::optional<asio::ssl::context> tlsContext;
    asio::io_context ioContext{1};
    // After the loop: the subscribers it holds are released while the loop
    // still exists.
    ServerState state;
    Broadcaster broadcaster;
    std::optional<Listener> listener;
};

LeaderBoardServer::StartFailure::StartFailure(Cause cause, std::string reason)
    : std::runtime_error(FAILED), cause_(cause), reason_(std::move(reason))
{
}

LeaderBoardServer::LeaderBoardServer(std::int32_t port, std::int32_t broadcastIntervalMS,
                                     std::optional<TlsSettings> tls, MessageSource messageSource)
    : port(port),
      broadcastIntervalMS(usableInterval(broadcastIntervalMS)),
      tls(std::move(tls)),
      impl(std::make_unique<Impl>(this->broadcastIntervalMS, std::move(messageSource)))
{
}

LeaderBoardServer::~LeaderBoardServer() = default;

void LeaderBoardServer::startListening()
{
    if (tls) {
        try {
            impl->tlsContext.emplace(loadTlsContext(*tls));
        } catch (const std::exception& e) {
            failToStart(StartFailure::Cause::Tls, "Cannot load the Websocket server's TLS certificate \"" +
                                                      tls->certFile + "\" and private key \"" + tls->keyFile +
                                                      "\": " + e.what());
        }
    }
    if (port < 0 || port > 65535) {
        failToStart(StartFailure::Cause::Listen,
                    "Cannot listen on port " + std::to_string(port) + ": not a TCP port number");
    }
    Listener& listener = impl->listener.emplace(impl->ioContext, impl->state,
                                                impl->tlsContext ? &*impl->tlsContext : nullptr);
    const ErrorCode ec = listener.listen(impl->listenAddress, static_cast<std::uint16_t>(port));
    if (ec) {
        failToStart(StartFailure::Cause::Listen,
                    "Cannot listen on " + addressAndPort(impl->listenAddress, port) + ": " + ec.message());
    }
    std::cout << "Websocket server started successfully..." << std::endl;
    impl->broadcaster.start();
    listener.accept();
}

void LeaderBoardServer::startInternal()
{
    startListening();
    run();
}

void LeaderBoardServer::run()
{
    impl->ioContext.run();
}

void LeaderBoardServer::stop()
{
    impl->ioContext.stop();
}

void LeaderBoardServer::setListenAddress(std::string address)
{
    impl->listenAddress = std::move(address);
}

void LeaderBoardServer::setTimeouts(Timeouts timeouts)
{
    impl->state.timeouts = timeouts;
}

std::uint16_t LeaderBoardServer::boundPort() const
{
    return impl->listener ? impl->listener->boundPort() : 0;
}

LeaderBoardServer::Statistics LeaderBoardServer::statistics() const
{
    return impl->state.statistics();
}

} // namespace Velmora::LB
