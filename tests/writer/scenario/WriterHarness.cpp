/*
 * Plays the writer's side of the UDP link without sockets. `send` loses, delays or duplicates each
 * datagram and queues its arrival; `arrive` records it under the current process number and
 * `deliver` turns it into the game state handler call. `startWriter` creates a fresh game state
 * and request record and begins a poll that reschedules itself every 3 s, and `killWriter` drops
 * the state. The process number ties each poll chain to the process that started it, so a restart
 * ends the old chain.
 */
#include "WriterHarness.hpp"

#include <exception>

#include "ac/udp/CarInfo.hpp"
#include "ac/udp/ClientLoaded.hpp"
#include "ac/udp/ConnectionClosed.hpp"
#include "ac/udp/NewConnection.hpp"
#include "ac/udp/SessionEnd.hpp"
#include "db/Connection.hpp"

namespace Velmora::Scenario {

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// How the link treats a datagram.
constexpr double LOST = 0.04;
constexpr double DUPLICATED = 0.02;
constexpr double HELD_UP = 0.03;
constexpr auto POLL_INTERVAL = 3s;
// Also the model compared in connection events, as plain text there and widened in car info.
constexpr const char* CAR_MODEL = "velmora_gt";

// Widens each byte into one char32_t, which keeps ASCII text as it is.
std::u32string text32(const std::string& text)
{
    return std::u32string(text.begin(), text.end());
}

// The steam id in decimal, the same number checkScenario compares with the stored user's
// steam64_id.
std::u32string guidOf(std::int64_t steamId)
{
    return text32(std::to_string(steamId));
}

std::u32string nameOf(std::uint8_t slot)
{
    return U"Driver " + text32(std::to_string(slot));
}

// New-connection and connection-closed events carry the same fields, so one builder serves both.
template <typename Event>
Event connectionEvent(const Datagram& datagram)
{
    Event event;
    event.carId = datagram.slot;
    event.driverGuid = guidOf(datagram.driver);
    event.driverName = nameOf(datagram.slot);
    event.carModel = CAR_MODEL;
    event.carSkin = "red";
    return event;
}

} // namespace

WriterHarness::WriterHarness(EventQueue& queue, std::mt19937_64& random, DB::Connection& connection,
                             AC::GameState::Settings settings, const RaceServerModel& server)
    : queue(queue), random(random), connection(connection), settings(std::move(settings)), server(server)
{
    // The parameter was moved from, so the member copy gets the clock, which reads virtual time.
    this->settings.clock = [&queue] { return queue.now(); };
}

WriterHarness::~WriterHarness() = default;

milliseconds WriterHarness::between(milliseconds low, milliseconds high)
{
    return milliseconds(std::uniform_int_distribution<std::int64_t>(low.count(), high.count())(random));
}

// 4 % are lost, the rest arrive 1–5 ms later; 3 % wait up to 60 ms more, so one sent at 0 with 3 +
// 40 ms arrives after one sent 10 ms later with 3 ms. 2 % arrive a second time up to 20 ms after
// the first copy.
void WriterHarness::send(const Datagram& datagram)
{
    if (std::bernoulli_distribution(LOST)(random)) {
        return;
    }
    auto delay = between(1ms, 5ms);
    if (std::bernoulli_distribution(HELD_UP)(random)) {
        delay += between(0ms, 60ms); // overtaken by what follows it
    }
    queue.at(queue.now() + delay, [this, datagram] { arrive(datagram); });
    if (std::bernoulli_distribution(DUPLICATED)(random)) {
        queue.at(queue.now() + delay + between(0ms, 20ms), [this, datagram] { arrive(datagram); });
    }
}

// The number grows first, so this process's polls and deliveries carry it; the request record
// starts empty with the new game state.
void WriterHarness::startWriter()
{
    ++instance;
    writer = std::make_unique<TestSupport::GameStateProbe>(settings, AC::ServerConfig{});
    requests = TestSupport::RecordedRequests();
    const int started = instance;
    queue.at(queue.now() + 50ms, [this, started] { poll(started); });
}

// The number stays; the running poll chain stops on the empty game state, and after a restart on
// the changed number.
void WriterHarness::killWriter()
{
    writer.reset();
}

// Datagrams arriving with no process are not recorded, so the checks see only what a writer
// received; a delivery is recorded before its handler runs, so one that throws still counts.
void WriterHarness::arrive(const Datagram& datagram)
{
    if (!writer) {
        return; // nobody listens
    }
    deliveries_.push_back(Delivery{instance, queue.now(), datagram});
    try {
        deliver(datagram);
    } catch (const std::exception& e) {
        errors_.push_back(std::string("the writer failed on a ") + kindName(datagram.kind) + ": " + e.what());
    }
}

void WriterHarness::deliver(const Datagram& datagram)
{
    AC::GameState& state = *writer;
    const Util::TimePoint now = queue.now();
    switch (datagram.kind) {
    case Datagram::Kind::NEW_SESSION: state.handleNewSessionInfo(connection, datagram.session, now); return;
    case Datagram::Kind::SESSION_INFO: {
        // The count before the handler tells whether the handler asked for every car slot.
        const int asked = requests.everyCarInfoRequests;
        state.handleSessionInfo(connection, datagram.session, requests, now);
        answerEveryCarInfo(asked);
        return;
    }
    case Datagram::Kind::SESSION_END: state.handleSessionEnd(connection, AC::UDP::SessionEnd{}); return;
    case Datagram::Kind::SERVER_RESTART: state.handleServerRestart(); return;
    case Datagram::Kind::NEW_CONNECTION:
        state.handleNewConnection(connection, connectionEvent<AC::UDP::NewConnection>(datagram));
        return;
    case Datagram::Kind::CLIENT_LOADED: {
        AC::UDP::ClientLoaded loaded;
        loaded.carId = datagram.slot;
        state.handleClientLoaded(connection, loaded, requests);
        return;
    }
    case Datagram::Kind::CONNECTION_CLOSED:
        state.handleConnectionClosed(connection, connectionEvent<AC::UDP::ConnectionClosed>(datagram));
        return;
    case Datagram::Kind::CAR_INFO: {
        AC::UDP::CarInfo info;
        info.carId = datagram.slot;
        info.isConnected = datagram.connected;
        if (datagram.connected) {
            info.driverGuid = guidOf(datagram.driver);
            info.driverName = nameOf(datagram.slot);
            info.carModel = text32(CAR_MODEL);
            info.carSkin = U"red";
        }
        state.handleCarInfo(connection, info);
        return;
    }
    case Datagram::Kind::LAP_COMPLETED: state.handleLapCompleted(connection, datagram.lapReport, now); return;
    }
}

// Each poll asks about one slot, in turn, and about the session; the replies cross the same lossy
// link.
void WriterHarness::poll(int started)
{
    if (!writer || started != instance) {
        return;
    }
    // The race server answers at once; the replies take the link back.
    if (auto reply = server.carInfo(nextCarInfo)) {
        send(*reply);
    }
    // Wraps to slot 0 after the last of the SLOTS slots.
    nextCarInfo = static_cast<std::uint8_t>((nextCarInfo + 1) % RaceServerModel::SLOTS);
    if (auto reply = server.sessionInfo()) {
        send(*reply);
    }
    queue.at(queue.now() + POLL_INTERVAL, [this, started] { poll(started); });
}

// The replies leave 5 ms later, one per slot the model answers for; they reach whichever process
// is running when they arrive.
void WriterHarness::answerEveryCarInfo(int requestsBefore)
{
    if (requests.everyCarInfoRequests == requestsBefore) {
        return;
    }
    queue.at(queue.now() + 5ms, [this] {
        for (std::uint8_t slot = 0; slot < RaceServerModel::SLOTS; ++slot) {
            if (auto reply = server.carInfo(slot)) {
                send(*reply);
            }
        }
    });
}

} // namespace Velmora::Scenario
