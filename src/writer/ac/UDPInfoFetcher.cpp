/*
 * Receives the race server's UDP datagrams, queues them and applies them to the game state, over
 * three threads that share one socket. The thread that calls start binds the socket, waits until
 * the race server answers a probe, then starts a handling thread that pops the queue and writes
 * through its own database connection, and a poll thread that sends the poller's requests. The
 * receiving thread then only reads datagrams, stamps their arrival, drops those from other
 * addresses and pushes the rest into a byte-limited queue. On stop, whatever was received is still
 * handled, unless abandonQueue is called, which drops the rest and records the types it dropped.
 */
#include "ac/UDPInfoFetcher.hpp"

#include <poll.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <spdlog/spdlog.h>

#include "ac/DatagramQueue.hpp"
#include "ac/DatagramSocket.hpp"
#include "ac/GameState.hpp"
#include "ac/Pause.hpp"
#include "ac/udp/GetCarInfo.hpp"
#include "ac/udp/PacketReader.hpp"
#include "ac/udp/PacketType.hpp"
#include "ac/udp/PacketWriter.hpp"
#include "ac/udp/RequestPacket.hpp"
#include "ac/udp/ReceivedPacket.hpp"
#include "db/Connection.hpp"

namespace Velmora::AC {

namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {

// Both how long one probe waits for an answer and the pause after a failed send or receive.
constexpr std::chrono::seconds SERVER_RETRY_DELAY{2};
// Keys of the rate-limited lines about single datagrams.
constexpr std::string_view FOREIGN_SENDER = "Dropped datagram from another sender";
// Passed to datagramLog.log together with the level and the message.
constexpr std::string_view HANDLING_FAILED = "Cannot handle packet";
constexpr std::string_view NO_HANDLER = "No handler for packet type";
// How long one wait for a datagram lasts before `running` is looked at again.
constexpr int RECEIVE_SLICE_MS = 200;
// How long the handling thread waits on the queue before it looks at `receiving` and `abandoning`
// again.
constexpr std::chrono::milliseconds HANDLING_SLICE{200};

// The datagram queue holds ten minutes of a full race server: 64 cars, each
// sending a car update (33 bytes on the wire) every real-time interval. Other
// datagrams may use a quarter more once car updates are refused.
constexpr std::size_t FULL_SERVER_CARS = 64;
constexpr std::size_t CAR_UPDATE_BYTES = 33;
constexpr std::size_t QUEUE_SECONDS = 600;
// Floor and ceiling of the queue budget: 8 MiB and 512 MiB.
constexpr std::size_t MIN_QUEUE_BYTES = std::size_t{8} << 20;
constexpr std::size_t MAX_QUEUE_BYTES = std::size_t{512} << 20;

// Sizes the queue for ten minutes of 64 cars. The +1 rounds the per-second count up, e.g. a 300 ms
// interval gives 1000/300+1 = 4 updates a second and a 1000 ms interval gives 2. An interval of 0
// is treated as 1 ms, giving 1001. The budget is clamped to the floor and ceiling, and the second
// limit is a quarter of it.
DatagramQueue::Limits queueLimits(std::uint16_t realtimeIntervalMs)
{
    const std::size_t updatesPerSecond = 1000 / std::max<std::size_t>(realtimeIntervalMs, 1) + 1;
    const std::size_t wanted = FULL_SERVER_CARS * updatesPerSecond * QUEUE_SECONDS *
                               (CAR_UPDATE_BYTES + DatagramQueue::OVERHEAD_BYTES);
    const std::size_t budget = std::clamp(wanted, MIN_QUEUE_BYTES, MAX_QUEUE_BYTES);
    return {budget, budget / 4};
}

// A set of lambdas as one visitor.
template <typename... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};

// Used only for the log lines that report the queue's size.
double mebibytes(std::size_t bytes)
{
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}
} // namespace

// Defined here, so the header needs only a forward declaration and reaches these members through
// `net`.
struct UDPInfoFetcher::Net {
    asio::io_context ioContext;
    udp::resolver resolver{ioContext};
    udp::endpoint serverEndpoint;
    udp::endpoint localEndpoint;
};

// The UDP thread's socket, shared with the poll thread for sending.
class UDPInfoFetcher::Socket {
public:
    // The socket is opened and bound later by bindSocket, not here.
    explicit Socket(asio::io_context& context)
        : socket(context)
    {
    }
    udp::socket socket;
    // Filled only by the probe replies in checkAndWaitForACServer; the receive loop reads the
    // sender from DatagramSocket::receive instead.
    udp::endpoint sender;
};

// The queue and the poller read the already converted member through this->, which relies on
// realtimeIntervalMs being declared before them. The race server is not contacted until start.
UDPInfoFetcher::UDPInfoFetcher(std::string_view host, std::string_view udpPort, std::string_view udpLocalPort,
                               std::unique_ptr<DB::Connection> connection, std::shared_ptr<GameState> gameState,
                               std::atomic<bool>& running, std::optional<std::filesystem::path> packetLogFolder,
                               std::int32_t realtimeIntervalMs, bool acsmEnabled, Util::ContentRoots roots)
    : PacketLogging(std::move(packetLogFolder))
    , realtimeIntervalMs(static_cast<std::uint16_t>(realtimeIntervalMs))
    , net(std::make_unique<Net>())
    , sendBuffer(std::make_unique<std::uint8_t[]>(SEND_BUFFER_SIZE))
    , receiveBuffer(std::make_unique<std::uint8_t[]>(RECEIVE_BUFFER_SIZE))
    , handleBuffer(std::make_unique<std::uint8_t[]>(RECEIVE_BUFFER_SIZE))
    , queue(std::make_unique<DatagramQueue>(queueLimits(this->realtimeIntervalMs)))
    , gameState(std::move(gameState))
    , poller(this->realtimeIntervalMs, acsmEnabled, std::move(roots))
    , connection(std::move(connection))
    , keepAlive(DB::KeepAlive::WRITER_INTERVAL)
    , running(running)
{
    // Both endpoints are resolved from the same host, and the first IPv4 result is taken. resolve
    // throws when the name cannot be resolved, so the constructor throws as well.
    net->serverEndpoint = *net->resolver.resolve(udp::v4(), host, udpPort).begin();
    net->localEndpoint = *net->resolver.resolve(udp::v4(), host, udpLocalPort).begin();
}

// Defaulted here, where Net and Socket are complete types, so the unique_ptr members can delete
// them.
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

void UDPInfoFetcher::setPollInterval(std::chrono::milliseconds interval)
{
    poller.setPollInterval(interval);
}

// Empty unless start caught an exception. The mutex is needed because other threads can read it
// while start writes it.
std::string UDPInfoFetcher::failure() const
{
    std::lock_guard lock(failureMutex);
    return failure_;
}

// Blocks until `running` turns false or a step throws. The socket lives in this frame and both
// threads capture it by reference, so they must be joined before start returns.
void UDPInfoFetcher::start()
{
    Socket socket(net->ioContext);
    std::thread pollThread;
    std::thread handlingThread;
    try {
        bindSocket(socket);
        setUpReceiveBuffer(socket);
        checkAndWaitForACServer(socket);
        poller.queueStartRequests();
        // If the stop came during the wait for the race server, no thread is started and the
        // receive loop returns at once.
        if (running) {
            // Both joined below, before the socket is closed.
            receiving = true;
            handlingThread = std::thread([this] { handleQueued(); });
            pollThread = std::thread([this, &socket] {
                poller.run(running, [this, &socket](const UDP::RequestPacket& request) {
                    sendRequestPacket(socket, request);
                });
            });
        }
        if (isPacketLoggingEnabled()) {
            startPacketLogging("ac-packets");
        }
        receiveLoop(socket);
    } catch (const std::exception& e) {
        // Cleared first, so that the poll thread leaves its loop.
        running = false;
        {
            std::lock_guard lock(failureMutex);
            failure_ = e.what();
        }
        spdlog::error("UDPInfoFetcher thread terminated due to exception. {}", e.what());
    }
    // receiving is cleared only after the receive loop's final drain, so the handling thread still
    // pops everything queued before the pop timeout ends its loop. wake cuts short a pop that is
    // waiting.
    running = false;
    receiving = false;
    queue->wake();
    if (handlingThread.joinable()) {
        handlingThread.join();
    }
    if (pollThread.joinable()) {
        pollThread.join();
    }
    // Closed only after both joins, because the poll thread sends on it.
    boost::system::error_code ignored;
    socket.socket.close(ignored);
    closePacketLog();
    datagramLog.flushAll();
    statistics.log(queue->size());
}

void UDPInfoFetcher::bindSocket(Socket& socket)
{
    boost::system::error_code error;
    socket.socket.open(udp::v4(), error);
    if (!error) {
        socket.socket.bind(net->localEndpoint, error);
    }
    if (error) {
        // Marks that the failure came from the bind, separately from the message that failure()
        // returns.
        bindFailed = true;
        throw std::runtime_error("Cannot receive the race server's packets on UDP port " +
                                 std::to_string(net->localEndpoint.port()) + " of " +
                                 net->localEndpoint.address().to_string() + ": " + error.message());
    }
}

void UDPInfoFetcher::setUpReceiveBuffer(Socket& socket)
{
    const int fd = socket.socket.native_handle();
    // The system may grant less than was asked for, so the size that was actually granted is the
    // one logged and compared.
    const std::size_t granted = DatagramSocket::requestReceiveBuffer(fd, WANTED_SOCKET_BUFFER_BYTES);
    spdlog::info("UDP receive buffer: {} KiB (asked for {} KiB); datagram queue: up to {:.0f} MiB", granted / 1024,
                 WANTED_SOCKET_BUFFER_BYTES / 1024, mebibytes(queue->limits().budgetBytes));
    if (granted < SMALL_SOCKET_BUFFER_BYTES) {
        spdlog::warn("The UDP receive buffer of {} KiB may lose bursts from the race server: raise the system's "
                     "maximum with \"sysctl -w net.core.rmem_max={}\"",
                     granted / 1024, WANTED_SOCKET_BUFFER_BYTES);
    }
    // When drops cannot be counted, the received datagrams carry no drop count and noteKernelDrops
    // is never called.
    if (!DatagramSocket::countDrops(fd)) {
        spdlog::warn("The system cannot count the datagrams lost in the UDP receive buffer");
    }
}

void UDPInfoFetcher::checkAndWaitForACServer(Socket& socket)
{
    // A car-info request for car 0 serves as the probe. Any datagram from the server's address
    // counts as an answer, and that datagram is consumed here without being queued.
    const UDP::GetCarInfo request(0);
    UDP::PacketWriter writer(sendBuffer.get(), SEND_BUFFER_SIZE);
    request.writeTo(writer);
    const std::string where =
        serverAddress() + " on port " + std::to_string(net->serverEndpoint.port());

    // Counts attempts for the log only: the first retry logs 2.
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
            // A timeout or an interrupted poll only sends the loop back to check the deadline and
            // `running`.
            if (::poll(&ready, 1, RECEIVE_SLICE_MS) <= 0) {
                continue;
            }
            const std::size_t length = socket.socket.receive_from(
                asio::buffer(receiveBuffer.get(), RECEIVE_BUFFER_SIZE), socket.sender, 0, error);
            if (error) {
                break;
            }
            // Only the address is compared, not the port, here and in receiveOne.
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
        // The pause is needed only after an error: an unanswered probe has already waited
        // SERVER_RETRY_DELAY until its deadline.
        if (error) {
            pauseWhileRunning(running, SERVER_RETRY_DELAY);
        }
    }
}

void UDPInfoFetcher::receiveLoop(Socket& socket)
{
    statistics.startPeriodicLog();
    while (running) {
        pollfd ready{socket.socket.native_handle(), POLLIN, 0};
        // A ready socket is drained in full before the rate-limited log is flushed and the
        // statistics are looked at. Both run at least once per 200 ms slice.
        if (::poll(&ready, 1, RECEIVE_SLICE_MS) > 0) {
            while (running && receiveOne(socket)) {
            }
        }
        datagramLog.flush();
        statistics.logWhenDue(queue->size());
    }
    // What had arrived before the stop is taken too: it is queued for the database.
    while (receiveOne(socket)) {
    }
}

// Returns false when nothing is waiting or the receive fails, which ends the caller's drain. It
// returns true for every datagram it took, even one it dropped, so the drain goes on.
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
    // Stamped before any check, as close to arrival as possible: this is the receivedAt from which
    // TakeOver reckons a session's start.
    const Util::TimePoint receivedAt = Util::currentSqlTimestamp();
    if (datagram->dropsSoFar) {
        statistics.noteKernelDrops(*datagram->dropsSoFar);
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
    // Counted and written to the packet log before it is queued, so the log records datagrams even
    // if the queue refuses them.
    ++statistics.counters().received;
    appendPacketRecord(receiveBuffer.get(), datagram->length);
    if (receiveBuffer[0] == UDP::VERSION && isPacketLoggingEnabled()) {
        // The race server restarted: its packets go to a new log from the next one on.
        startPacketLogging("ac-packets");
    }
    // Queued from receiveBuffer, which the next receive overwrites, so the queue must hold its own
    // copy.
    enqueue(datagram->length, receivedAt);
    return true;
}

void UDPInfoFetcher::enqueue(std::size_t length, Util::TimePoint receivedAt)
{
    const std::uint8_t type = receiveBuffer[0];
    // Car updates are flagged so that the queue's limits can refuse them apart from other
    // datagrams. A refused datagram is only counted, and the queue's size at that moment is
    // logged.
    if (!queue->push(receiveBuffer.get(), length, type == UDP::CAR_UPDATE, receivedAt)) {
        statistics.noteQueueFull(type, mebibytes(queue->bytes()));
    }
}

void UDPInfoFetcher::dropForeignDatagram(const std::string& sender)
{
    // The running count of foreign drops appears in each message, because datagramLog limits how
    // many of these lines are logged.
    const auto dropped = ++statistics.counters().foreign;
    datagramLog.log(FOREIGN_SENDER, spdlog::level::warn,
                    "Dropped datagram from {}: only the race server at {} is listened to ({} dropped so far)", sender,
                    serverAddress(), dropped);
}

// Ends the handling loop after the datagram in hand, and wake cuts short a pop that is waiting.
// The handling thread then clears the queue instead of writing it.
void UDPInfoFetcher::abandonQueue()
{
    abandoning = true;
    queue->wake();
}

// Runs on the handling thread. A pop that times out ends the loop only once `receiving` is false,
// so a normal stop handles every queued datagram first.
void UDPInfoFetcher::handleQueued()
{
    while (!abandoning) {
        const std::optional<DatagramQueue::Waiting> datagram = queue->pop(handleBuffer.get(), HANDLING_SLICE);
        if (!datagram) {
            if (!receiving) {
                break;
            }
            continue;
        }
        dispatch(handleBuffer.get(), datagram->length, datagram->receivedAt);
        if (abandoning && datagram->length > 0) {
            // Its writes gave up half-way, or may have.
            unwritten_.add(handleBuffer[0]);
        }
        // Checked after each handled datagram, not on pop timeouts, so the keep-alive check runs
        // only while datagrams arrive.
        checkConnection();
    }
    if (abandoning) {
        // Each dropped datagram's type is recorded, so the types that were never written can be
        // reported.
        queue->clear([this](std::uint8_t type) { unwritten_.add(type); });
    }
}

// Runs on the handling thread. type is the first byte; the callers never pass an empty datagram,
// since receiveOne drops them and handleQueued only dispatches what it popped.
void UDPInfoFetcher::dispatch(const std::uint8_t* data, std::size_t length, Util::TimePoint receivedAt)
{
    const std::uint8_t type = data[0];
    if (type != UDP::CAR_UPDATE) {
        spdlog::trace("Packet received of type: {}, size: {}", type, length);
    }
    try {
        dispatchPacket(data, type, length, receivedAt);
        ++statistics.counters().handled;
    } catch (const std::exception& e) {
        // One bad datagram must not end the link: skip it.
        ++statistics.counters().failed;
        datagramLog.log(HANDLING_FAILED, spdlog::level::err, "Cannot handle packet of type: {}, size: {}, error: {}",
                        type, length, e.what());
    }
}

// Decodes the datagram and calls the game-state handler of its type (which
// takes the game state's lock).
void UDPInfoFetcher::dispatchPacket(const std::uint8_t* data, std::uint8_t type, std::size_t length,
                                    Util::TimePoint receivedAt)
{
    UDP::PacketReader reader(data, length);
    // No value for a type that decodePacket does not decode. The datagram is then counted as
    // handled, not failed.
    const std::optional<UDP::ReceivedPacket> packet = UDP::decodePacket(type, reader);
    if (!packet) {
        datagramLog.log(NO_HANDLER, spdlog::level::warn, "No handler for packet type: {} ", type);
        return;
    }
    // Each handler is given the handling thread's connection.
    GameState& state = *gameState;
    DB::Connection& db = *connection;
    // One handler for every packet of the table: a new packet type does not
    // compile until it has one.
    std::visit(Overloaded{
                   [&](const UDP::NewSession& p) { state.handleNewSessionInfo(db, p, receivedAt); },
                   [&](const UDP::NewConnection& p) { state.handleNewConnection(db, p); },
                   [&](const UDP::ConnectionClosed& p) { state.handleConnectionClosed(db, p); },
                   [&](const UDP::CarUpdate& p) { state.handleCarUpdate(db, p); },
                   [&](const UDP::CarInfo& p) { state.handleCarInfo(db, p); },
                   [&](const UDP::SessionEnd& p) { state.handleSessionEnd(db, p); },
                   [&](const UDP::ServerVersion&) {
                       // The receive loop has started a new packet log; the race server needs asking again.
                       state.handleServerRestart();
                       // Queued here on the handling thread for the poll thread to send.
                       poller.queueStartRequests();
                   },
                   [&](const UDP::Chat& p) { state.handleChat(db, p); },
                   [&](const UDP::ClientLoaded& p) { state.handleClientLoaded(db, p, poller); },
                   [&](const UDP::SessionInfo& p) { state.handleSessionInfo(db, p, poller, receivedAt); },
                   [&](const UDP::LapCompleted& p) { state.handleLapCompleted(db, p, receivedAt); },
                   [&](const UDP::ClientEvent& p) { state.handleClientEvent(db, p); },
                   [&](const UDP::ACSMSectorCompleted& p) {
                       // The ACSM time is narrowed to 32 bits for the sector handler.
                       state.handleLogSectorTime(p.carId, p.sector, static_cast<std::int32_t>(p.time));
                   },
                   [&](const UDP::ACSMTyreChanged& p) { state.handleTyreChange(db, p.carId, p.tyre); },
               },
               *packet);
}

// Runs on the poll thread, which is the only user of sendBuffer once the probe has finished.
// Failures are logged and not thrown, so one failed send does not end polling.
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

// Runs on the handling thread, whose connection it checks through keepAlive. A failure is only
// logged, so the handling thread goes on.
void UDPInfoFetcher::checkConnection()
{
    try {
        keepAlive.check(*connection);
    } catch (const std::exception& e) {
        // The next statement waits for the database or fails on its own.
        spdlog::warn("Cannot reconnect to the database: {}", e.what());
    }
}

} // namespace Velmora::AC
