#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <string_view>

#include "ac/PacketLogging.hpp"

namespace Velmora::DB {
class Connection;
}

namespace Velmora::AC::UDP {
class RequestPacket;
}

namespace Velmora::AC {

class GameState;

// The writer's end of the race server's UDP plugin link. start() runs on the
// UDP thread: it binds the socket, waits until the race server answers, asks
// for real-time updates, starts the poll thread and then receives, decodes and
// dispatches every datagram to the game state, on this fetcher's own database
// connection.
//
// Only datagrams from the race server's address are taken; one that cannot be
// decoded, or whose handler fails, is logged and skipped. The thread ends when
// `running` is cleared or on a socket error.
class UDPInfoFetcher : public PacketLogging {
public:
    static constexpr std::size_t SEND_BUFFER_SIZE = 1000;
    static constexpr std::size_t RECEIVE_BUFFER_SIZE = 10000;

    // What the link has seen; read from any thread.
    struct Counters {
        std::atomic<std::uint64_t> received{0};  // datagrams from the race server
        std::atomic<std::uint64_t> handled{0};   // of those, decoded and handled without error
        std::atomic<std::uint64_t> failed{0};    // of those, skipped because decoding or handling failed
        std::atomic<std::uint64_t> foreign{0};   // datagrams from other senders, dropped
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

    // The welcome chat for the driver in car slot `carId`: at most 255 bytes of
    // UTF-8 and few enough code points to fit one datagram. A long driver name
    // is cut (at a character boundary) before the link is.
    static std::string welcomeText(const GameState& gameState, std::size_t carId);

    // How long the poll thread waits between cycles (3 s); tests shorten it.
    void setPollInterval(std::chrono::milliseconds interval) { pollInterval = interval; }
    // The address the race server's datagrams must come from, dotted.
    std::string serverAddress() const;
    const Counters& counters() const { return counters_; }

private:
    struct Net;
    class Socket;

    void checkAndWaitForACServer(Socket& socket);
    void monitorSession(Socket& socket);
    void sendRequestPacket(Socket& socket, const UDP::RequestPacket& request);
    // Waits for a datagram from the race server while `running` is set; its
    // length, or 0 when `running` was cleared. Receive errors are logged and
    // waited out; others' datagrams are dropped and counted.
    std::size_t receiveFromServer(Socket& socket);
    void dropForeignDatagram(const std::string& sender);
    void dispatch(std::size_t length);
    void dispatchPacket(std::uint8_t type, std::size_t length);
    void queueStartRequests();
    void pollOnce(Socket& socket);
    void updateMaxCars();
    void checkConnection();

    std::uint16_t realtimeIntervalMs;
    std::unique_ptr<Net> net;
    std::unique_ptr<std::uint8_t[]> sendBuffer;
    std::unique_ptr<std::uint8_t[]> receiveBuffer;
    std::shared_ptr<GameState> gameState;
    std::int32_t nextCarIndex = 0;
    std::int32_t maxCars = 1;
    bool acsmEnabled;
    std::unique_ptr<DB::Connection> connection;
    std::chrono::system_clock::time_point lastDbCheck;
    std::mutex queueMutex;
    std::queue<std::unique_ptr<UDP::RequestPacket>> requestQueue;
    std::atomic<bool>& running;
    std::chrono::milliseconds pollInterval{std::chrono::seconds(3)};
    Counters counters_;
    // When the last warning about foreign datagrams went out.
    std::chrono::steady_clock::time_point lastForeignWarning{};
};

} // namespace Velmora::AC
