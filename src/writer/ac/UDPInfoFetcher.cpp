#include "ac/UDPInfoFetcher.hpp"

#include <poll.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <spdlog/spdlog.h>

#include "ac/DatagramQueue.hpp"
#include "ac/DatagramSocket.hpp"
#include "ac/GameState.hpp"
#include "ac/Pause.hpp"
#include "ac/ServerConfig.hpp"
#include "ac/udp/ACSMEnhancedUDP.hpp"
#include "ac/udp/ACSMSectorCompleted.hpp"
#include "ac/udp/ACSMTyreChanged.hpp"
#include "ac/udp/CarInfo.hpp"
#include "ac/udp/CarUpdate.hpp"
#include "ac/udp/Chat.hpp"
#include "ac/udp/ClientEvent.hpp"
#include "ac/udp/ClientLoaded.hpp"
#include "ac/udp/ConnectionClosed.hpp"
#include "ac/udp/GetCarInfo.hpp"
#include "ac/udp/GetSessionInfo.hpp"
#include "ac/udp/LapCompleted.hpp"
#include "ac/udp/NewConnection.hpp"
#include "ac/udp/PacketReader.hpp"
#include "ac/udp/PacketType.hpp"
#include "ac/udp/PacketWriter.hpp"
#include "ac/udp/RealtimePositionInterval.hpp"
#include "ac/udp/SendChat.hpp"
#include "ac/udp/Session.hpp"
#include "ac/udp/SessionEnd.hpp"
#include "content/ContentPaths.hpp"
#include "db/Connection.hpp"
#include "util/Util.hpp"
#include "config/Config.hpp"
#include "content/ContentRoots.hpp"

#include <soci/soci.h>

namespace Velmora::AC {

namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {

constexpr std::chrono::hours DB_CHECK_INTERVAL{2};
constexpr std::chrono::seconds SERVER_RETRY_DELAY{2};
// Warnings about a full queue and kernel drops go out at most this often.
constexpr std::chrono::minutes WARNING_INTERVAL{1};
// Keys of the rate-limited lines about single datagrams.
constexpr std::string_view FOREIGN_SENDER = "Dropped datagram from another sender";
constexpr std::string_view HANDLING_FAILED = "Cannot handle packet";
constexpr std::string_view NO_HANDLER = "No handler for packet type";
constexpr std::chrono::minutes STATISTICS_INTERVAL{5};
// How long one wait for a datagram lasts before `running` is looked at again.
constexpr int RECEIVE_SLICE_MS = 200;
constexpr std::chrono::milliseconds HANDLING_SLICE{200};
constexpr std::chrono::milliseconds POLL_SLICE{50};

// The datagram queue holds ten minutes of a full race server: 64 cars, each
// sending a car update (33 bytes on the wire) every real-time interval. Other
// datagrams may use a quarter more once car updates are refused.
constexpr std::size_t FULL_SERVER_CARS = 64;
constexpr std::size_t CAR_UPDATE_BYTES = 33;
constexpr std::size_t QUEUE_SECONDS = 600;
constexpr std::size_t MIN_QUEUE_BYTES = std::size_t{8} << 20;
constexpr std::size_t MAX_QUEUE_BYTES = std::size_t{512} << 20;

DatagramQueue::Limits queueLimits(std::uint16_t realtimeIntervalMs)
{
    const std::size_t updatesPerSecond = 1000 / std::max<std::size_t>(realtimeIntervalMs, 1) + 1;
    const std::size_t wanted = FULL_SERVER_CARS * updatesPerSecond * QUEUE_SECONDS *
                               (CAR_UPDATE_BYTES + DatagramQueue::OVERHEAD_BYTES);
    const std::size_t budget = std::clamp(wanted, MIN_QUEUE_BYTES, MAX_QUEUE_BYTES);
    return {budget, budget / 4};
}

double mebibytes(std::size_t bytes)
{
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}
} // namespace

struct UDPInfoFetcher::Net {
    asio::io_context ioContext;
    udp::resolver resolver{ioContext};
    udp::endpoint serverEndpoint;
    udp::endpoint localEndpoint;
};

// The UDP thread's socket, shared with the poll thread for sending.
class UDPInfoFetcher::Socket {
public:
    explicit Socket(asio::io_context& context)
        : socket(context)
    {
    }
    udp::socket socket;
    udp::endpoint sender;
};

UDPInfoFetcher::UDPInfoFetcher(std::string_view host, std::string_view udpPort, std::string_view udpLocalPort,
                               std::unique_ptr<DB::Connection> connection, std::shared_ptr<GameState> gameState,
                               std::atomic<bool>& running, bool logPackets, std::int32_t realtimeIntervalMs,
                               bool acsmEnabled)
    : PacketLogging(logPackets)
    , realtimeIntervalMs(static_cast<std::uint16_t>(realtimeIntervalMs))
    , net(std::make_unique<Net>())
    , sendBuffer(std::make_unique<std::uint8_t[]>(SEND_BUFFER_SIZE))
    , receiveBuffer(std::make_unique<std::uint8_t[]>(RECEIVE_BUFFER_SIZE))
    , handleBuffer(std::make_unique<std::uint8_t[]>(RECEIVE_BUFFER_SIZE))
    , queue(std::make_unique<DatagramQueue>(queueLimits(this->realtimeIntervalMs)))
    , gameState(std::move(gameState))
    , acsmEnabled(acsmEnabled)
    , connection(std::move(connection))
    , lastDbCheck(std::chrono::system_clock::now())
    , running(running)
{
    net->serverEndpoint = *net->resolver.resolve(udp::v4(), host, udpPort).begin();
    net->localEndpoint = *net->resolver.resolve(udp::v4(), host, udpLocalPort).begin();
}

UDPInfoFetcher::~UDPInfoFetcher() = default;

std::string UDPInfoFetcher::serverAddress() const
{
    return net->serverEndpoint.address().to_string();
}

std::size_t UDPInfoFetcher::queued() const
{
    return queue->size();
}

std::size_t UDPInfoFetcher::largestQueued() const
{
    return queue->largestSize();
}

std::string UDPInfoFetcher::failure() const
{
    std::lock_guard lock(failureMutex);
    return failure_;
}

void UDPInfoFetcher::start()
{
    Socket socket(net->ioContext);
    std::thread pollThread;
    std::thread handlingThread;
    try {
        bindSocket(socket);
        setUpReceiveBuffer(socket);
        checkAndWaitForACServer(socket);
        queueStartRequests();
        if (running) {
            // Both joined below, before the socket is closed.
            receiving = true;
            handlingThread = std::thread([this] { handleQueued(); });
            pollThread = std::thread([this, &socket] { monitorSession(socket); });
        }
        if (logPackets) {
            startPacketLogging("ac-packets");
        }
        receiveLoop(socket);
    } catch (const std::exception& e) {
        running = false;
        {
            std::lock_guard lock(failureMutex);
            failure_ = e.what();
        }
        spdlog::error("UDPInfoFetcher thread terminated due to exception. {}", e.what());
    }
    running = false;
    receiving = false;
    queue->wake();
    if (handlingThread.joinable()) {
        handlingThread.join();
    }
    if (pollThread.joinable()) {
        pollThread.join();
    }
    boost::system::error_code ignored;
    socket.socket.close(ignored);
    closePacketLog();
    datagramLog.flushAll();
    logLinkStatistics();
}

void UDPInfoFetcher::bindSocket(Socket& socket)
{
    boost::system::error_code error;
    socket.socket.open(udp::v4(), error);
    if (!error) {
        socket.socket.bind(net->localEndpoint, error);
    }
    if (error) {
        throw std::runtime_error("Cannot receive the race server's packets on UDP port " +
                                 std::to_string(net->localEndpoint.port()) + " of " +
                                 net->localEndpoint.address().to_string() + ": " + error.message());
    }
}

void UDPInfoFetcher::setUpReceiveBuffer(Socket& socket)
{
    const int fd = socket.socket.native_handle();
    const std::size_t granted = DatagramSocket::requestReceiveBuffer(fd, WANTED_SOCKET_BUFFER_BYTES);
    spdlog::info("UDP receive buffer: {} KiB (asked for {} KiB); datagram queue: up to {:.0f} MiB", granted / 1024,
                 WANTED_SOCKET_BUFFER_BYTES / 1024, mebibytes(queue->limits().budgetBytes));
    if (granted < SMALL_SOCKET_BUFFER_BYTES) {
        spdlog::warn("The UDP receive buffer of {} KiB may lose bursts from the race server: raise the system's "
                     "maximum with \"sysctl -w net.core.rmem_max={}\"",
                     granted / 1024, WANTED_SOCKET_BUFFER_BYTES);
    }
    if (!DatagramSocket::countDrops(fd)) {
        spdlog::warn("The system cannot count the datagrams lost in the UDP receive buffer");
    }
}

void UDPInfoFetcher::checkAndWaitForACServer(Socket& socket)
{
    const UDP::GetCarInfo request(0);
    UDP::PacketWriter writer(sendBuffer.get(), SEND_BUFFER_SIZE);
    request.writeTo(writer);
    const std::string where =
        serverAddress() + " on port " + std::to_string(net->serverEndpoint.port());

    int attempt = 1;
    while (running) {
        spdlog::trace("Sending packet of type: {}, size: {}", request.type, writer.length());
        boost::system::error_code error;
        socket.socket.send_to(asio::buffer(sendBuffer.get(), writer.length()), net->serverEndpoint, 0, error);
        bool answered = false;
        const auto deadline = std::chrono::steady_clock::now() + SERVER_RETRY_DELAY;
        // Nothing comes back on an unconnected socket when the race server is
        // not up yet, so an unanswered request counts as a failed attempt.
        while (!error && running && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{socket.socket.native_handle(), POLLIN, 0};
            if (::poll(&ready, 1, RECEIVE_SLICE_MS) <= 0) {
                continue;
            }
            const std::size_t length = socket.socket.receive_from(
                asio::buffer(receiveBuffer.get(), RECEIVE_BUFFER_SIZE), socket.sender, 0, error);
            if (error) {
                break;
            }
            if (socket.sender.address() != net->serverEndpoint.address()) {
                dropForeignDatagram(socket.sender.address().to_string());
                continue;
            }
            spdlog::info("Connected to AC server {}", where);
            spdlog::trace("Packet received of type: {}, size: {}", length > 0 ? receiveBuffer[0] : 0, length);
            answered = true;
            break;
        }
        if (answered || !running) {
            return;
        }
        if (error) {
            spdlog::warn("{}", error.message());
        }
        spdlog::warn("Cannot connect to AC server at {}", where);
        ++attempt;
        spdlog::warn("Retrying in {} seconds for {}th time", SERVER_RETRY_DELAY.count(), attempt);
        if (error) {
            pauseWhileRunning(running, SERVER_RETRY_DELAY);
        }
    }
}

void UDPInfoFetcher::receiveLoop(Socket& socket)
{
    lastStatistics = std::chrono::steady_clock::now();
    while (running) {
        pollfd ready{socket.socket.native_handle(), POLLIN, 0};
        if (::poll(&ready, 1, RECEIVE_SLICE_MS) > 0) {
            while (running && receiveOne(socket)) {
            }
        }
        datagramLog.flush();
        const auto now = std::chrono::steady_clock::now();
        if (now - lastStatistics >= STATISTICS_INTERVAL) {
            lastStatistics = now;
            logLinkStatistics();
        }
    }
    // What had arrived before the stop is taken too: it is queued for the database.
    while (receiveOne(socket)) {
    }
}

bool UDPInfoFetcher::receiveOne(Socket& socket)
{
    std::optional<DatagramSocket::Received> datagram;
    try {
        datagram = DatagramSocket::receive(socket.socket.native_handle(), receiveBuffer.get(), RECEIVE_BUFFER_SIZE);
    } catch (const std::system_error& e) {
        spdlog::trace("Failed to received packet, error: {}", e.code().message());
        return false;
    }
    if (!datagram) {
        return false;
    }
    if (datagram->dropsSoFar) {
        noteKernelDrops(*datagram->dropsSoFar);
    }
    const asio::ip::address_v4 sender(datagram->senderAddress);
    if (sender != net->serverEndpoint.address()) {
        dropForeignDatagram(sender.to_string());
        return true;
    }
    if (datagram->length == 0) {
        // No type byte: nothing to decode.
        spdlog::debug("Empty datagram from the race server ignored");
        return true;
    }
    ++counters_.received;
    appendPacketRecord(receiveBuffer.get(), datagram->length);
    if (receiveBuffer[0] == UDP::VERSION && logPackets) {
        // The race server restarted: its packets go to a new log from the next one on.
        startPacketLogging("ac-packets");
    }
    enqueue(datagram->length);
    return true;
}

void UDPInfoFetcher::enqueue(std::size_t length)
{
    const std::uint8_t type = receiveBuffer[0];
    if (queue->push(receiveBuffer.get(), length, type == UDP::CAR_UPDATE)) {
        return;
    }
    const auto dropped = ++counters_.dropped;
    const auto now = std::chrono::steady_clock::now();
    if (dropped == 1 || now - lastDropWarning >= WARNING_INTERVAL) {
        lastDropWarning = now;
        spdlog::warn("The datagram queue is full ({:.0f} MiB waiting for the database): {} of type {} dropped, {} "
                     "dropped so far",
                     mebibytes(queue->bytes()), type == UDP::CAR_UPDATE ? "a car update" : "a datagram", type,
                     dropped);
    }
}

void UDPInfoFetcher::noteKernelDrops(std::uint32_t dropsSoFar)
{
    if (dropsSoFar <= counters_.kernelDropped) {
        return;
    }
    counters_.kernelDropped = dropsSoFar;
    const auto now = std::chrono::steady_clock::now();
    if (kernelDropsWarned == 0 || now - lastKernelDropWarning >= WARNING_INTERVAL) {
        spdlog::warn("{} datagrams were lost in the UDP receive buffer before they could be read ({} in all)",
                     dropsSoFar - kernelDropsWarned, dropsSoFar);
        lastKernelDropWarning = now;
        kernelDropsWarned = dropsSoFar;
    }
}

void UDPInfoFetcher::logLinkStatistics() const
{
    spdlog::info("Race-server link: received {}, handled {}, failed {}, foreign {}, dropped {}, queued {} (lost in "
                 "the receive buffer {})",
                 counters_.received.load(), counters_.handled.load(), counters_.failed.load(),
                 counters_.foreign.load(), counters_.dropped.load(), queue->size(), counters_.kernelDropped.load());
}

void UDPInfoFetcher::dropForeignDatagram(const std::string& sender)
{
    const auto dropped = ++counters_.foreign;
    datagramLog.log(FOREIGN_SENDER, spdlog::level::warn,
                    "Dropped datagram from {}: only the race server at {} is listened to ({} dropped so far)", sender,
                    serverAddress(), dropped);
}

void UDPInfoFetcher::abandonQueue()
{
    abandoning = true;
    queue->wake();
}

void UDPInfoFetcher::handleQueued()
{
    while (!abandoning) {
        const std::optional<std::size_t> length = queue->pop(handleBuffer.get(), HANDLING_SLICE);
        if (!length) {
            if (!receiving) {
                break;
            }
            continue;
        }
        dispatch(handleBuffer.get(), *length);
        if (abandoning) {
            // Its writes gave up half-way, or may have.
            ++unwritten_;
        }
        checkConnection();
    }
    if (abandoning) {
        unwritten_ += queue->clear();
    }
}

void UDPInfoFetcher::dispatch(const std::uint8_t* data, std::size_t length)
{
    const std::uint8_t type = data[0];
    if (type != UDP::CAR_UPDATE) {
        spdlog::trace("Packet received of type: {}, size: {}", type, length);
    }
    try {
        std::lock_guard stateLock(gameState->mutex());
        dispatchPacket(data, type, length);
        ++counters_.handled;
    } catch (const std::exception& e) {
        // One bad datagram must not end the link: skip it.
        ++counters_.failed;
        datagramLog.log(HANDLING_FAILED, spdlog::level::err, "Cannot handle packet of type: {}, size: {}, error: {}",
                        type, length, e.what());
    }
}

// Runs with the game state's lock held: decodes the datagram and calls the
// game-state handler of its type.
void UDPInfoFetcher::dispatchPacket(const std::uint8_t* data, std::uint8_t type, std::size_t length)
{
    UDP::PacketReader reader(data, length);
    GameState& state = *gameState;
    DB::Connection& db = *connection;
    switch (type) {
    case UDP::CAR_UPDATE:
        return state.handleCarUpdate(db, UDP::CarUpdate(reader));
    case UDP::NEW_SESSION:
        return state.handleNewSessionInfo(db, UDP::Session(reader));
    case UDP::NEW_CONNECTION:
        return state.handleNewConnection(db, UDP::NewConnection(reader));
    case UDP::CONNECTION_CLOSED:
        return state.handleConnectionClosed(db, UDP::ConnectionClosed(reader));
    case UDP::CAR_INFO:
        return state.handleCarInfo(db, UDP::CarInfo(reader));
    case UDP::END_SESSION:
        return state.handleSessionEnd(db, UDP::SessionEnd(reader));
    case UDP::VERSION:
        // The receive loop has started a new packet log; the race server needs asking again.
        state.handleServerRestart();
        return queueStartRequests();
    case UDP::CHAT:
        return state.handleChat(db, UDP::Chat(reader));
    case UDP::CLIENT_LOADED:
        return state.handleClientLoaded(db, UDP::ClientLoaded(reader), *this);
    case UDP::SESSION_INFO:
        return state.handleSessionInfo(db, UDP::Session(reader), *this);
    case UDP::LAP_COMPLETED:
        return state.handleLapCompleted(db, UDP::LapCompleted(reader));
    case UDP::CLIENT_EVENT:
        return state.handleClientEvent(db, UDP::ClientEvent(reader));
    case UDP::ACSM_SECTOR_COMPLETED: {
        const UDP::ACSMSectorCompleted packet(reader);
        return state.handleLogSectorTime(packet.carId, packet.sector, static_cast<std::int32_t>(packet.time));
    }
    case UDP::ACSM_TYRE_CHANGED: {
        const UDP::ACSMTyreChanged packet(reader);
        return state.handleTyreChange(db, packet.carId, packet.tyre);
    }
    default:
        datagramLog.log(NO_HANDLER, spdlog::level::warn, "No handler for packet type: {} ", type);
    }
}

void UDPInfoFetcher::sendChat(std::uint8_t carId, std::string text)
{
    std::lock_guard queueLock(queueMutex);
    requestQueue.push(std::make_unique<UDP::SendChat>(carId, std::move(text)));
}

void UDPInfoFetcher::queueStartRequests()
{
    {
        std::lock_guard queueLock(queueMutex);
        requestQueue.push(std::make_unique<UDP::RealtimePositionInterval>(realtimeIntervalMs));
        if (acsmEnabled) {
            requestQueue.push(std::make_unique<UDP::ACSMEnhancedUDP>());
        }
    }
    requestQueued.notify_one();
}

void UDPInfoFetcher::requestEveryCarInfo()
{
    {
        std::lock_guard queueLock(queueMutex);
        for (std::int32_t car = 0; car < maxCars; ++car) {
            requestQueue.push(std::make_unique<UDP::GetCarInfo>(static_cast<std::uint8_t>(car)));
        }
    }
    requestQueued.notify_one();
}

void UDPInfoFetcher::monitorSession(Socket& socket)
{
    try {
        while (running) {
            pollOnce(socket);
            waitForNextPoll(socket);
        }
    } catch (const std::exception& e) {
        spdlog::error("Poll thread terminated due to exception. {}", e.what());
    }
}

void UDPInfoFetcher::waitForNextPoll(Socket& socket)
{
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
        sendQueuedRequests(socket);
    }
}

void UDPInfoFetcher::pollOnce(Socket& socket)
{
    {
        std::lock_guard queueLock(queueMutex);
        sendQueuedRequests(socket);
    }
    sendRequestPacket(socket, UDP::GetCarInfo(static_cast<std::uint8_t>(nextCarIndex)));
    nextCarIndex = (nextCarIndex + 1) % maxCars;
    sendRequestPacket(socket, UDP::GetSessionInfo(UDP::GetSessionInfo::CURRENT_SESSION));
}

// Runs with queueMutex held.
void UDPInfoFetcher::sendQueuedRequests(Socket& socket)
{
    while (!requestQueue.empty()) {
        spdlog::debug("Pending request: {}", requestQueue.size());
        const std::unique_ptr<UDP::RequestPacket> request = std::move(requestQueue.front());
        requestQueue.pop();
        if (request->type == UDP::REALTIMEPOS_INTERVAL) {
            nextCarIndex = 0;
            updateMaxCars();
        }
        sendRequestPacket(socket, *request);
    }
}

void UDPInfoFetcher::updateMaxCars()
{
    try {
        const ServerConfig serverConfig =
            ServerConfig::fromIniFile(Util::constructServerConfigPath(Config::getContentRoots()).string());
        // MAX_CLIENTS of 0 (or missing) still polls car 0; car ids are one byte.
        maxCars = std::clamp(serverConfig.maxClients, 1, 256);
        spdlog::info("Server max car count updated to: {}", serverConfig.maxClients);
    } catch (const std::exception& e) {
        spdlog::warn("Cannot read the server configuration, keeping {} cars: {}", maxCars, e.what());
    }
}

void UDPInfoFetcher::sendRequestPacket(Socket& socket, const UDP::RequestPacket& request)
{
    try {
        UDP::PacketWriter writer(sendBuffer.get(), SEND_BUFFER_SIZE);
        request.writeTo(writer);
        spdlog::trace("Sending packet of type: {}, size: {}", request.type, writer.length());
        socket.socket.send_to(asio::buffer(sendBuffer.get(), writer.length()), net->serverEndpoint);
    } catch (const std::exception& e) {
        spdlog::error("Cannot send packet of type: {}, error: {}", request.type, e.what());
    }
}

void UDPInfoFetcher::checkConnection()
{
    const auto now = std::chrono::system_clock::now();
    if (now - lastDbCheck < DB_CHECK_INTERVAL) {
        return;
    }
    spdlog::debug("Timeout passes since last access to DB, trying to ping...");
    lastDbCheck = now;
    try {
        if (!connection->session().is_connected()) {
            connection->session().reconnect();
        }
    } catch (const std::exception& e) {
        // The next statement waits for the database or fails on its own.
        spdlog::warn("Cannot reconnect to the database: {}", e.what());
    }
}

} // namespace Velmora::AC
