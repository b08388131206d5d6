/*
 * Runs a loopback UDP endpoint for a writer under test to talk to. The constructor binds a socket
 * and starts a receive thread, which decodes each datagram into a SimRequest, stores it, wakes any
 * waiters and, when allowed, replies with car or session info. Driver slots, the session, the
 * writer address and the request log sit behind mutex_, while script playback has its own
 * scriptMutex_ and thread. Both threads send through send(). Tests seed state with seat and
 * setSession, then wait on requests or play a script; the destructor stops the script before the
 * receiver and closes the socket last.
 */
#include "support/simserver/SimServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "ac/udp/PacketReader.hpp"
#include "ac/udp/PacketType.hpp"
#include "util/Util.hpp"

namespace Velmora::TestSupport {

namespace UDP = AC::UDP;

namespace {

// Reports the errno current at the call, so callers must reach it before anything else can change
// errno.
[[noreturn]] void systemError(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Fills the fields of the request types the writer sends; a short request
// keeps decoded = false.
void decodeRequest(SimRequest& request)
{
    // An empty datagram leaves type unset and decoded false; countRequests and waitForRequest skip
    // such entries by checking bytes as well as type.
    if (request.bytes.empty()) {
        return;
    }
    // The first byte is the packet type; the reader below is handed the whole buffer, type byte
    // included.
    request.type = request.bytes[0];
    UDP::PacketReader reader(request.bytes.data(), request.bytes.size());
    // A short body makes the reader throw: fields read before that stay filled, but decoded ends
    // false, so handleRequest sends no reply.
    try {
        switch (request.type) {
        case UDP::REALTIMEPOS_INTERVAL:
            request.intervalMs = reader.readUint16();
            break;
        case UDP::GET_CAR_INFO:
            request.carId = reader.readByte();
            break;
        case UDP::SEND_CHAT:
            request.carId = reader.readByte();
            request.message = Util::utf32toUtf8String(reader.readUTF32());
            break;
        case UDP::GET_SESSION_INFO:
            request.sessionIndex = static_cast<std::int16_t>(reader.readUint16());
            break;
        // Other types keep only their type and raw bytes, and still count as decoded.
        default:
            break;
        }
        request.decoded = true;
    } catch (const std::exception&) {
        request.decoded = false;
    }
}

} // namespace

SimServer::SimServer()
    : SimServer(Options{})
{
}

SimServer::SimServer(Options options)
    : options_(std::move(options))
{
    // The local host is resolved first, so a bad address fails before any socket exists.
    const Endpoint local = resolve(options_.host, options_.port);
    // With writerPort 0 no writer is known yet; handleRequest then takes each sender's address.
    if (options_.writerPort != 0) {
        writer_ = resolve(options_.writerHost, options_.writerPort);
    }

    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
        systemError("socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = local.address;
    address.sin_port = local.port;
    // getsockname reads back the port the system chose when options_.port is 0.
    socklen_t length = sizeof address;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // close can overwrite errno, so the bind or getsockname error is saved and restored for
        // systemError.
        const int error = errno;
        ::close(socket_);
        errno = error;
        systemError("bind " + options_.host + ":" + std::to_string(options_.port));
    }
    port_ = ntohs(address.sin_port);
    // The receive thread starts last, after socket_ and port_ are set, because it uses socket_ at
    // once.
    receiver_ = std::thread([this] { receiveLoop(); });
}

SimServer::~SimServer()
{
    // The script thread is joined first, since its actions may send on the socket; the receiver
    // then sees stopping_ within one 50 ms poll, and the socket closes only after both threads are
    // gone.
    stopScript();
    stopping_ = true;
    if (receiver_.joinable()) {
        receiver_.join();
    }
    ::close(socket_);
}

SimServer::Endpoint SimServer::resolve(const std::string& host, std::uint16_t port)
{
    // Loopback simulator: dotted IPv4 addresses and "localhost" only.
    in_addr parsed{};
    if (host == "localhost") {
        parsed.s_addr = htonl(INADDR_LOOPBACK);
    } else if (::inet_pton(AF_INET, host.c_str(), &parsed) != 1) {
        throw std::invalid_argument("Not an IPv4 address: " + host);
    }
    // Both parts come back in network byte order, ready for sockaddr_in: "localhost" with 9600
    // gives INADDR_LOOPBACK and htons(9600).
    return Endpoint{parsed.s_addr, htons(port)};
}

void SimServer::setWriter(const std::string& host, std::uint16_t port)
{
    const Endpoint writer = resolve(host, port);
    std::lock_guard lock(mutex_);
    // A nonzero port pins the writer, so later requests from other addresses no longer move it;
    // port 0 makes handleRequest follow each sender again.
    options_.writerPort = port;
    writer_ = writer;
}

// --- what the server knows ----------------------------------------------------

void SimServer::seat(const SimDriver& driver)
{
    std::lock_guard lock(mutex_);
    // Seating a car id again replaces its previous driver.
    drivers_[driver.carId] = driver;
}

void SimServer::unseat(std::uint8_t carId)
{
    std::lock_guard lock(mutex_);
    drivers_.erase(carId);
}

std::optional<SimDriver> SimServer::driver(std::uint8_t carId) const
{
    std::lock_guard lock(mutex_);
    const auto it = drivers_.find(carId);
    // A copy is returned, so callers hold nothing inside drivers_ once the lock is released.
    return it == drivers_.end() ? std::nullopt : std::optional<SimDriver>(it->second);
}

UDP::CarInfo SimServer::carInfo(std::uint8_t carId) const
{
    UDP::CarInfo info;
    info.carId = carId;
    // driver() takes the lock itself, so carInfo holds none; an empty slot yields a CarInfo with
    // only carId set and every other field default.
    if (auto seated = driver(carId)) {
        info.isConnected = seated->connected;
        info.carModel = ServerPacketEncoder::toUtf32(seated->carModel);
        info.carSkin = ServerPacketEncoder::toUtf32(seated->carSkin);
        info.driverName = ServerPacketEncoder::toUtf32(seated->name);
        info.driverTeam = ServerPacketEncoder::toUtf32(seated->team);
        info.driverGuid = ServerPacketEncoder::toUtf32(seated->guid);
    }
    return info;
}

void SimServer::setSession(const UDP::Session& session)
{
    std::lock_guard lock(mutex_);
    session_ = session;
    // The time of setting is kept so that session() can advance elapsedMs.
    sessionSetAt_ = Clock::now();
}

void SimServer::clearSession()
{
    std::lock_guard lock(mutex_);
    session_.reset();
}

std::optional<UDP::Session> SimServer::session() const
{
    std::lock_guard lock(mutex_);
    if (!session_) {
        return std::nullopt;
    }
    UDP::Session current = *session_;
    // A session set with elapsedMs 1000 and read 2.5 s later reports 3500; the stored value itself
    // never changes.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sessionSetAt_);
    current.elapsedMs += static_cast<std::int32_t>(elapsed.count());
    return current;
}

SessionLogWriter& SimServer::openSessionLog(const std::filesystem::path& gameFolder, std::string fileName)
{
    // The writer is built outside the lock, so opening its file never blocks the receive thread;
    // replacing it destroys the previous writer, and references returned by an earlier call then
    // refer to a destroyed object.
    auto log = std::make_unique<SessionLogWriter>(gameFolder, std::move(fileName));
    std::lock_guard lock(mutex_);
    sessionLog_ = std::move(log);
    return *sessionLog_;
}

SessionLogWriter& SimServer::sessionLog()
{
    std::lock_guard lock(mutex_);
    if (!sessionLog_) {
        throw std::logic_error("The simulated race server has no session log open");
    }
    return *sessionLog_;
}

// --- sending ------------------------------------------------------------------

bool SimServer::send(const Bytes& datagram)
{
    // The endpoint is copied under the lock and used without it, so a slow sendto never holds up
    // request handling.
    std::optional<Endpoint> writer;
    {
        std::lock_guard lock(mutex_);
        writer = writer_;
    }
    if (!writer) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = writer->address;
    address.sin_port = writer->port;
    const ssize_t n = ::sendto(socket_, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // A partial or failed send counts as not sent; the counters only grow for whole datagrams.
    if (n != static_cast<ssize_t>(datagram.size())) {
        return false;
    }
    ++sent_;
    sentBytes_ += datagram.size();
    return true;
}

// --- requests -------------------------------------------------------------------

void SimServer::receiveLoop()
{
    // 65536 bytes exceeds any UDP payload, so no datagram is cut short.
    std::vector<std::uint8_t> buffer(65536);
    while (!stopping_) {
        pollfd waiting{socket_, POLLIN, 0};
        // A short wait, so destruction never hangs on a quiet socket.
        if (::poll(&waiting, 1, 50) <= 0) {
            continue;
        }
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n =
            ::recvfrom(socket_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        // Receive errors are skipped; the loop only ends on stopping_.
        if (n < 0) {
            continue;
        }
        SimRequest request;
        // Stamped on arrival, before decoding.
        request.at = Clock::now();
        request.bytes.assign(buffer.begin(), buffer.begin() + n);
        decodeRequest(request);
        handleRequest(std::move(request), Endpoint{from.sin_addr.s_addr, from.sin_port});
    }
}

void SimServer::handleRequest(SimRequest request, Endpoint sender)
{
    {
        std::lock_guard lock(mutex_);
        // Following the sender lets a writer on a system-chosen port be answered with no
        // configuration.
        if (options_.writerPort == 0) {
            writer_ = sender;
        }
        // Every request is stored, decoded or not, before any reply goes out, so a waiting test
        // sees it even if the reply fails.
        requests_.push_back(request);
    }
    // Waiters are woken after the lock is released, so they can take it at once.
    requestArrived_.notify_all();

    if (!options_.answerRequests || !request.decoded) {
        return;
    }
    if (request.type == UDP::GET_CAR_INFO) {
        send(ServerPacketEncoder::encode(carInfo(request.carId)));
    } else if (request.type == UDP::GET_SESSION_INFO) {
        // With no session the request is recorded but left unanswered.
        if (auto current = session()) {
            send(ServerPacketEncoder::sessionInfo(*current));
        }
    }
}

std::vector<SimRequest> SimServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t SimServer::countRequests(std::uint8_t type) const
{
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const SimRequest& r : requests_) {
        // Empty datagrams never match, even when their default type equals `type`.
        count += r.type == type && !r.bytes.empty() ? 1 : 0;
    }
    return count;
}

std::optional<SimRequest> SimServer::waitForRequest(std::uint8_t type, Clock::duration timeout, std::size_t count)
{
    std::unique_lock lock(mutex_);
    std::optional<SimRequest> found;
    // The predicate recounts from the start of the log on each wake, so it yields the count-th
    // matching request, not the latest: with count 2 and three matches stored, the second.
    requestArrived_.wait_for(lock, timeout, [&] {
        std::size_t seen = 0;
        for (const SimRequest& r : requests_) {
            if (!r.bytes.empty() && r.type == type && ++seen == count) {
                found = r;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<SimRequest> SimServer::waitForAnyRequest(Clock::duration timeout)
{
    std::unique_lock lock(mutex_);
    // Returns the oldest stored request, not the one that caused the wake; if any request is
    // already stored it returns at once.
    if (!requestArrived_.wait_for(lock, timeout, [&] { return !requests_.empty(); })) {
        return std::nullopt;
    }
    return requests_.front();
}

// --- scripts ----------------------------------------------------------------------

void SimServer::play(SimScript script, double speed)
{
    // Written as a negation so that NaN is refused along with zero and negatives.
    if (!(speed > 0.0)) {
        throw std::invalid_argument("Script speed must be above 0");
    }
    // The previous thread is joined before the flags are reset, so it can never see scriptStop_
    // cleared and carry on.
    stopScript();
    {
        std::lock_guard lock(scriptMutex_);
        scriptStop_ = false;
        scriptDone_ = false;
        played_.clear();
        scriptError_.clear();
    }
    // The thread owns the events, already put in time order by ordered().
    scriptThread_ = std::thread([this, events = script.ordered(), speed]() mutable { runScript(std::move(events), speed); });
}

void SimServer::runScript(std::vector<SimScript::Event> events, double speed)
{
    const Clock::time_point start = Clock::now();
    for (SimScript::Event& event : events) {
        // Event times are divided by speed: an event at 6000 ms with speed 2 is due 3000 ms after
        // start. All times count from one start point, so a slow action does not push later events
        // back.
        const auto due =
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(
                        static_cast<double>(event.at.count()) / speed));
        {
            std::unique_lock lock(scriptMutex_);
            // True only when stopScript has set scriptStop_; every remaining event is then
            // skipped.
            if (scriptChanged_.wait_until(lock, due, [&] { return scriptStop_; })) {
                break;
            }
        }
        try {
            // Runs without scriptMutex_ held, so an action may call played() or other server
            // methods.
            event.action(*this);
        } catch (const std::exception& e) {
            std::lock_guard lock(scriptMutex_);
            // The first exception ends playback with its event's label, and that event is not
            // added to played_.
            scriptError_ = event.label + ": " + e.what();
            break;
        }
        std::lock_guard lock(scriptMutex_);
        played_.push_back(event.label);
    }
    {
        std::lock_guard lock(scriptMutex_);
        // Set on every exit path (stop, error or end) so that waitScriptDone wakes.
        scriptDone_ = true;
    }
    scriptChanged_.notify_all();
}

bool SimServer::waitScriptDone(Clock::duration timeout)
{
    std::unique_lock lock(scriptMutex_);
    // scriptDone_ starts true, so with no script ever played this returns true at once.
    return scriptChanged_.wait_for(lock, timeout, [&] { return scriptDone_; });
}

void SimServer::stopScript()
{
    {
        std::lock_guard lock(scriptMutex_);
        // Sets stop even when no script runs; play clears it before starting the next one.
        scriptStop_ = true;
    }
    scriptChanged_.notify_all();
    if (scriptThread_.joinable()) {
        scriptThread_.join();
    }
}

std::vector<std::string> SimServer::played() const
{
    std::lock_guard lock(scriptMutex_);
    return played_;
}

std::string SimServer::scriptError() const
{
    std::lock_guard lock(scriptMutex_);
    return scriptError_;
}

} // namespace Velmora::TestSupport
