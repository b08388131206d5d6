#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace Velmora::LB {

// The certificate chain, private key and its passphrase (empty when none) of a
// server that speaks WebSocket over TLS.
struct TlsSettings {
    std::string certFile;
    std::string keyFile;
    std::string passphrase;
};

// The writer's live leaderboard endpoint: browsers open a WebSocket on "/live"
// and receive one binary message per broadcast tick. Clients never send
// anything the server acts on.
//
// Everything runs on the thread that calls run() (the writer's main thread):
// the accept loop (Listener), every connection (Session) and the broadcast
// timer (Broadcaster), which share one ServerState.
class LeaderBoardServer {
public:
    // Builds the finished leaderboard message for `subscriberCount` clients,
    // carrying the server's broadcast interval. Called on the loop thread once
    // per tick. The view only has to stay valid until the next call: the
    // server copies it into one frame per tick, shared by every connection.
    using MessageSource =
        std::function<std::span<const std::uint8_t>(std::int32_t subscriberCount, std::int32_t broadcastIntervalMS)>;

    struct Timeouts {
        // Up to the end of the WebSocket handshake (TCP, TLS and HTTP upgrade).
        std::chrono::milliseconds handshake{std::chrono::seconds(30)};
        // No data from the client for this long closes the connection; a ping
        // goes out halfway, so a live client always answers in time.
        std::chrono::milliseconds idle{std::chrono::seconds(16)};
        // A client whose queue stays full this long is disconnected with a
        // warning: one that never reads (but still answers or sends pings)
        // would otherwise hold its queue and the kernel's buffers for ever.
        std::chrono::milliseconds stalled{std::chrono::seconds(10)};
    };

    struct Statistics {
        // Messages not queued to a client whose queue was full.
        std::uint64_t skippedMessages = 0;
        // The most bytes ever waiting (or being written) for one client.
        std::size_t largestQueuedBytes = 0;
        // Clients disconnected because their queue stayed full.
        std::uint64_t stalledClients = 0;
    };

    // Bytes that may wait for one client before its messages are skipped.
    static constexpr std::size_t MAX_QUEUED_BYTES = 1048576;

    // A non-positive interval is replaced by the default (with a warning).
    // With `tls` the server speaks WebSocket over TLS only.
    LeaderBoardServer(std::int32_t port, std::int32_t broadcastIntervalMS, std::optional<TlsSettings> tls,
                      MessageSource messageSource);
    ~LeaderBoardServer();
    LeaderBoardServer(const LeaderBoardServer&) = delete;
    LeaderBoardServer& operator=(const LeaderBoardServer&) = delete;

    // Listens, arms the broadcast timer and runs the event loop on the calling
    // thread until stop().
    void startInternal();

    // Why the server did not start: what() is the line printed, reason() says
    // what failed ("Cannot listen on 127.0.0.1:8080: Address already in use").
    class StartFailure : public std::runtime_error {
    public:
        enum class Cause { Tls, Listen };
        StartFailure(Cause cause, std::string reason);
        Cause cause() const { return cause_; }
        const std::string& reason() const { return reason_; }

    private:
        Cause cause_;
        std::string reason_;
    };

    // The first half of startInternal: binds the port, prints the outcome on
    // standard output and arms the timer. A port that cannot be listened on, or
    // a TLS certificate or key that cannot be loaded, throws StartFailure
    // "Failed to start Websocket server. Terminating..." (the line printed).
    void startListening();
    // The second half: runs the event loop on the calling thread until stop().
    void run();
    // May be called from any thread; run() then returns.
    void stop();

    // Before startListening. Default: all interfaces.
    void setListenAddress(std::string address);
    void setTimeouts(Timeouts timeouts);

    // The interval the timer runs at (the default in place of a non-positive one).
    std::int32_t broadcastInterval() const { return broadcastIntervalMS; }
    // The port actually bound (the kernel's choice when `port` is 0).
    std::uint16_t boundPort() const;
    // May be called from any thread.
    Statistics statistics() const;

private:
    struct Impl;

    std::int32_t port;
    std::int32_t broadcastIntervalMS;
    std::optional<TlsSettings> tls;
    std::unique_ptr<Impl> impl;
};

} // namespace Velmora::LB
