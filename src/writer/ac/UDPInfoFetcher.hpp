#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ac/DatagramTally.hpp"
#include "ac/LinkStatistics.hpp"
#include "ac/PacketLogging.hpp"
#include "ac/RaceServerPoller.hpp"
#include "db/KeepAlive.hpp"
#include "util/LogRateLimiter.hpp"
#include "util/TimeUtil.hpp"

namespace Velmora::DB {
class Connection;
}

namespace Velmora::AC::UDP {
class RequestPacket;
}

namespace Velmora::AC {

class DatagramQueue;
class GameState;

// The writer's end of the race server's UDP plugin link. start() runs on the
// UDP thread: it binds the socket, waits until the race server answers, asks
// for real-time updates, starts the poll thread and the handling thread, and
// then receives every datagram. The receive loop never waits for the database:
// it hands each datagram, in order, through a bounded queue in memory to the
// handling thread, which decodes it and dispatches it to the game state, on
// this fetcher's own database connection.
//
// Only datagrams from the race server's address are taken; one that cannot be
// decoded, or whose handler fails, is logged and skipped. Those error lines,
// and the warnings about datagrams from other senders, go through one rate
// limiter, so a stream of bad datagrams cannot flood the log. The thread ends when
// `running` is cleared or on a socket error; the handling thread first handles
// what was received before, unless abandonQueue() tells it to stop.
//
// Threads: the UDP thread (receive loop), the handling thread, the poll thread
// (RaceServerPoller: requests). Locks: the poller's request queue and the
// datagram queue have their own; the game state's handlers take the game
// state's lock, and may take the poller's inside it (what the game state asks
// of the race server goes through the poller's queue), never the other way
// round. The link's counters and warnings are LinkStatistics.
class UDPInfoFetcher : public PacketLogging {
public:
    static constexpr std::size_t SEND_BUFFER_SIZE = 1000;
    static constexpr std::size_t RECEIVE_BUFFER_SIZE = 10000;
    // The socket receive buffer asked for; the system caps it at its maximum.
    static constexpr std::size_t WANTED_SOCKET_BUFFER_BYTES = 8 * 1024 * 1024;
    // Below this the log says how to raise the system's maximum.
    static constexpr std::size_t SMALL_SOCKET_BUFFER_BYTES = 1024 * 1024;

    // What the link has seen; read from any thread.
    using Counters = LinkStatistics::Counters;

    // `host`, `udpPort` (the race server's plugin port) and `udpLocalPort` (the
    // port bound here) are resolved for IPv4 at once; a name that does not
    // resolve throws. `roots` names the game folder whose server_cfg.ini the
    // poll thread reads again for MAX_CLIENTS.
    UDPInfoFetcher(std::string_view host, std::string_view udpPort, std::string_view udpLocalPort,
                   std::unique_ptr<DB::Connection> connection, std::shared_ptr<GameState> gameState,
                   std::atomic<bool>& running, std::optional<std::filesystem::path> packetLogFolder,
                   std::int32_t realtimeIntervalMs, bool acsmEnabled,
                   Util::ContentRoots roots);
    ~UDPInfoFetcher() override;
    UDPInfoFetcher(const UDPInfoFetcher&) = delete;
    UDPInfoFetcher& operator=(const UDPInfoFetcher&) = delete;

    // Body of the UDP thread. Returns once `running` is cleared (seen within
    // a fraction of a second) or after ending on an error, which clears it.
    void start();

    // How long the poll thread waits between cycles (3 s); tests shorten it.
    void setPollInterval(std::chrono::milliseconds interval);
    // The address the race server's datagrams must come from, dotted.
    std::string serverAddress() const;
    const Counters& counters() const { return statistics.counters(); }
    // Datagrams waiting for the handling thread now, and the most that ever waited.
    std::size_t queued() const;
    std::size_t largestQueued() const;
    // The error the UDP thread ended on; empty while it has not.
    std::string failure() const;
    // Whether that error was the socket's: its port or address could not be taken.
    bool failedToBind() const { return bindFailed; }

    // For a stop whose time to write the queue has run out: the handling
    // thread stops writing, drops what still waits and ends. Any thread.
    void abandonQueue();
    // Datagrams from the race server that were received but not (or not
    // wholly) written because of abandonQueue: those dropped from the queue
    // and the one being handled then; by type in unwrittenByType.
    std::uint64_t unwritten() const { return unwritten_.total(); }
    const DatagramTally& unwrittenByType() const { return unwritten_; }

private:
    struct Net;
    class Socket;

    void bindSocket(Socket& socket);
    void setUpReceiveBuffer(Socket& socket);
    void checkAndWaitForACServer(Socket& socket);
    // The poll thread's requests go out on the UDP thread's socket.
    void sendRequestPacket(Socket& socket, const UDP::RequestPacket& request);
    // The UDP thread's loop: takes every waiting datagram off the socket into
    // the queue, several times a second, until `running` is cleared.
    void receiveLoop(Socket& socket);
    // One datagram off the socket; false when none was waiting.
    bool receiveOne(Socket& socket);
    void enqueue(std::size_t length, Util::TimePoint receivedAt);
    void dropForeignDatagram(const std::string& sender);
    // The handling thread: handles queued datagrams in order until the
    // receive loop has ended and the queue is empty.
    void handleQueued();
    // `receivedAt`: when the datagram arrived (the session handlers reckon the
    // race server's session start from it).
    void dispatch(const std::uint8_t* data, std::size_t length, Util::TimePoint receivedAt);
    void dispatchPacket(const std::uint8_t* data, std::uint8_t type, std::size_t length,
                        Util::TimePoint receivedAt);
    void checkConnection();

    std::uint16_t realtimeIntervalMs;
    std::unique_ptr<Net> net;
    std::unique_ptr<std::uint8_t[]> sendBuffer;
    std::unique_ptr<std::uint8_t[]> receiveBuffer;
    std::unique_ptr<std::uint8_t[]> handleBuffer;
    std::unique_ptr<DatagramQueue> queue;
    std::shared_ptr<GameState> gameState;
    // The poll thread's work, and what the game state asks of the race server.
    RaceServerPoller poller;
    std::unique_ptr<DB::Connection> connection;
    // Re-validates the connection every 2 hours, between datagrams.
    DB::KeepAlive keepAlive;
    std::atomic<bool>& running;
    // Cleared when the receive loop has ended: the handling thread then ends
    // once the queue is empty.
    std::atomic<bool> receiving{false};
    // Set by abandonQueue: the handling thread ends at once.
    std::atomic<bool> abandoning{false};
    DatagramTally unwritten_;
    LinkStatistics statistics;
    // Error lines about single datagrams (UDP and handling threads).
    Util::LogRateLimiter datagramLog;
    mutable std::mutex failureMutex;
    std::string failure_;
    std::atomic<bool> bindFailed{false};
};

} // namespace Velmora::AC
