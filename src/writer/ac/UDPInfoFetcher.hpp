#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <string_view>

#include "ac/PacketLogging.hpp"
#include "ac/RaceServerRequests.hpp"
#include "util/LogRateLimiter.hpp"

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
// (requests). Locks: queueMutex guards the request queue; the datagram queue
// has its own; the game state's handlers take the game state's lock, and may
// take queueMutex inside it (sendChat, requestEveryCarInfo), never the other
// way round.
// What the game state asks of the race server goes through the request queue.
class UDPInfoFetcher : public PacketLogging, private RaceServerRequests {
public:
    static constexpr std::size_t SEND_BUFFER_SIZE = 1000;
    static constexpr std::size_t RECEIVE_BUFFER_SIZE = 10000;
    // The socket receive buffer asked for; the system caps it at its maximum.
    static constexpr std::size_t WANTED_SOCKET_BUFFER_BYTES = 8 * 1024 * 1024;
    // Below this the log says how to raise the system's maximum.
    static constexpr std::size_t SMALL_SOCKET_BUFFER_BYTES = 1024 * 1024;

    // What the link has seen; read from any thread. Every datagram from the
    // race server is received, then handled, failed, dropped or still queued.
    struct Counters {
        std::atomic<std::uint64_t> received{0};  // datagrams from the race server
        std::atomic<std::uint64_t> handled{0};   // of those, decoded and handled without error
        std::atomic<std::uint64_t> failed{0};    // of those, skipped because decoding or handling failed
        std::atomic<std::uint64_t> foreign{0};   // datagrams from other senders, dropped
        std::atomic<std::uint64_t> dropped{0};   // from the race server, refused by the full queue
        // Lost in the socket's receive buffer before they could be read.
        std::atomic<std::uint64_t> kernelDropped{0};
    };

    // `host`, `udpPort` (the race server's plugin port) and `udpLocalPort` (the
    // port bound here) are resolved for IPv4 at once; a name that does not
    // resolve throws.
    UDPInfoFetcher(std::string_view host, std::string_view udpPort, std::string_view udpLocalPort,
                   std::unique_ptr<DB::Connection> connection, std::shared_ptr<GameState> gameState,
                   std::atomic<bool>& running, bool logPackets, std::int32_t realtimeIntervalMs, bool acsmEnabled);
    ~UDPInfoFetcher() override;
    UDPInfoFetcher(const UDPInfoFetcher&) = delete;
    UDPInfoFetcher& operator=(const UDPInfoFetcher&) = delete;

    // Body of the UDP thread. Returns once `running` is cleared (seen within
    // a fraction of a second) or after ending on an error, which clears it.
    void start();

    // How long the poll thread waits between cycles (3 s); tests shorten it.
    void setPollInterval(std::chrono::milliseconds interval) { pollInterval = interval; }
    // The address the race server's datagrams must come from, dotted.
    std::string serverAddress() const;
    const Counters& counters() const { return counters_; }
    // Datagrams waiting for the handling thread now, and the most that ever waited.
    std::size_t queued() const;
    std::size_t largestQueued() const;
    // The error the UDP thread ended on; empty while it has not.
    std::string failure() const;

    // For a stop whose time to write the queue has run out: the handling
    // thread stops writing, drops what still waits and ends. Any thread.
    void abandonQueue();
    // Datagrams from the race server that were received but not (or not
    // wholly) written because of abandonQueue: those dropped from the queue
    // and the one being handled then.
    std::uint64_t unwritten() const { return unwritten_; }

private:
    struct Net;
    class Socket;

    void bindSocket(Socket& socket);
    void setUpReceiveBuffer(Socket& socket);
    void checkAndWaitForACServer(Socket& socket);
    void monitorSession(Socket& socket);
    void sendRequestPacket(Socket& socket, const UDP::RequestPacket& request);
    void sendQueuedRequests(Socket& socket);
    // Waits out the poll interval, sending queued requests as they come.
    void waitForNextPoll(Socket& socket);
    // The UDP thread's loop: takes every waiting datagram off the socket into
    // the queue, several times a second, until `running` is cleared.
    void receiveLoop(Socket& socket);
    // One datagram off the socket; false when none was waiting.
    bool receiveOne(Socket& socket);
    void enqueue(std::size_t length);
    void noteKernelDrops(std::uint32_t dropsSoFar);
    void dropForeignDatagram(const std::string& sender);
    // The handling thread: handles queued datagrams in order until the
    // receive loop has ended and the queue is empty.
    void handleQueued();
    void dispatch(const std::uint8_t* data, std::size_t length);
    void dispatchPacket(const std::uint8_t* data, std::uint8_t type, std::size_t length);
    void queueStartRequests();
    // Queued for the poll thread (handling thread, inside a game-state handler).
    void sendChat(std::uint8_t carId, std::string text) override;
    // Asks at once about every car slot, so drivers of a session taken over
    // mid-way are known in moments instead of one slot per poll.
    void requestEveryCarInfo() override;
    void pollOnce(Socket& socket);
    void updateMaxCars();
    void checkConnection();
    void logLinkStatistics() const;

    std::uint16_t realtimeIntervalMs;
    std::unique_ptr<Net> net;
    std::unique_ptr<std::uint8_t[]> sendBuffer;
    std::unique_ptr<std::uint8_t[]> receiveBuffer;
    std::unique_ptr<std::uint8_t[]> handleBuffer;
    std::unique_ptr<DatagramQueue> queue;
    std::shared_ptr<GameState> gameState;
    std::int32_t nextCarIndex = 0;
    std::int32_t maxCars = 1;
    bool acsmEnabled;
    std::unique_ptr<DB::Connection> connection;
    std::chrono::system_clock::time_point lastDbCheck;
    std::mutex queueMutex;
    std::condition_variable requestQueued;
    std::queue<std::unique_ptr<UDP::RequestPacket>> requestQueue;
    std::atomic<bool>& running;
    // Cleared when the receive loop has ended: the handling thread then ends
    // once the queue is empty.
    std::atomic<bool> receiving{false};
    // Set by abandonQueue: the handling thread ends at once.
    std::atomic<bool> abandoning{false};
    std::atomic<std::uint64_t> unwritten_{0};
    std::chrono::milliseconds pollInterval{std::chrono::seconds(3)};
    Counters counters_;
    // Error lines about single datagrams (UDP and handling threads).
    Util::LogRateLimiter datagramLog;
    // When the last warnings about a full queue and kernel drops went out, and
    // when the link statistics were last logged (UDP thread).
    std::chrono::steady_clock::time_point lastDropWarning{};
    std::chrono::steady_clock::time_point lastKernelDropWarning{};
    std::chrono::steady_clock::time_point lastStatistics{};
    std::uint64_t kernelDropsWarned = 0;
    mutable std::mutex failureMutex;
    std::string failure_;
};

} // namespace Velmora::AC
