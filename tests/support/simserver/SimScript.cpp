/*
 * Builds a SimScript as a list of timed events, each one a label and an action run against a
 * SimServer. Builders that need only a fixed datagram encode it at build time and wrap it with
 * send. Builders that depend on server state (the session, seated drivers, the session log)
 * capture their arguments and do their work only when the action runs. ordered gives the replay
 * order, and duration gives the last event's time.
 */
#include "support/simserver/SimScript.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "support/simserver/SimServer.hpp"

namespace Velmora::TestSupport {

namespace UDP = AC::UDP;
using std::chrono::milliseconds;

SimScript& SimScript::at(milliseconds t, std::string label, Action action)
{
    events_.push_back(Event{t, std::move(label), std::move(action)});
    return *this;
}

SimScript& SimScript::send(milliseconds t, std::string label, Bytes datagram)
{
    // The datagram is moved into the action, and encoding already happened at build time, so an
    // oversize text throws while the script is being built.
    return at(t, std::move(label), [d = std::move(datagram)](SimServer& s) { s.send(d); });
}

SimScript& SimScript::version(milliseconds t)
{
    return send(t, "version", ServerPacketEncoder::version());
}

SimScript& SimScript::newSession(milliseconds t, UDP::Session session)
{
    // The session is stored before it is encoded, and the datagram is built from the copy the
    // server now holds.
    return at(t, "new session " + session.name, [session](SimServer& s) {
        s.setSession(session);
        s.send(ServerPacketEncoder::newSession(s.session().value()));
    });
}

SimScript& SimScript::sessionInfo(milliseconds t)
{
    return at(t, "session info", [](SimServer& s) {
        // With no session set yet, the action sends nothing.
        if (auto session = s.session()) {
            s.send(ServerPacketEncoder::sessionInfo(*session));
        }
    });
}

SimScript& SimScript::connect(milliseconds t, SimDriver driver)
{
    return at(t, fmt::format("connect {} to car {}", driver.name, driver.carId), [driver](SimServer& s) {
        SimDriver seated = driver;
        // The seated copy is always marked connected, whatever the given driver said.
        seated.connected = true;
        s.seat(seated);
        s.send(ServerPacketEncoder::encode(seated.connectionPacket<UDP::NewConnection>()));
    });
}

SimScript& SimScript::disconnect(milliseconds t, std::uint8_t carId)
{
    return at(t, fmt::format("disconnect car {}", carId), [carId](SimServer& s) {
        // Fallback for a car nobody sits in: only the car id is set, with an empty name, GUID,
        // model and skin.
        SimDriver leaving;
        leaving.carId = carId;
        leaving.carModel.clear();
        leaving.carSkin.clear();
        // A seated car's leave packet carries that driver's name, GUID, model and skin.
        leaving = s.driver(carId).value_or(leaving);
        const auto packet = leaving.connectionPacket<UDP::ConnectionClosed>();
        s.unseat(carId);
        s.send(ServerPacketEncoder::encode(packet));
    });
}

SimScript& SimScript::clientLoaded(milliseconds t, std::uint8_t carId)
{
    UDP::ClientLoaded packet;
    packet.carId = carId;
    return send(t, fmt::format("client loaded {}", carId), ServerPacketEncoder::encode(packet));
}

SimScript& SimScript::carInfo(milliseconds t, std::uint8_t carId)
{
    // The car info is read when the action runs, so it shows the slot as it stands at that point
    // of the replay.
    return at(t, fmt::format("car info {}", carId),
              [carId](SimServer& s) { s.send(ServerPacketEncoder::encode(s.carInfo(carId))); });
}

SimScript& SimScript::carUpdate(milliseconds t, UDP::CarUpdate update)
{
    return send(t, fmt::format("car update {}", update.carId), ServerPacketEncoder::encode(update));
}

SimScript& SimScript::lapCompleted(milliseconds t, UDP::LapCompleted lap)
{
    return send(t, fmt::format("lap completed {} in {} ms", lap.carId, lap.lapTime),
                ServerPacketEncoder::encode(lap));
}

SimScript& SimScript::sectorCompleted(milliseconds t, UDP::ACSMSectorCompleted sector)
{
    return send(t, fmt::format("sector {} of car {}", sector.sector, sector.carId),
                ServerPacketEncoder::encode(sector));
}

SimScript& SimScript::tyreChanged(milliseconds t, UDP::ACSMTyreChanged tyre)
{
    return send(t, fmt::format("tyres {} on car {}", tyre.tyre, tyre.carId), ServerPacketEncoder::encode(tyre));
}

SimScript& SimScript::chat(milliseconds t, std::uint8_t carId, const std::string& utf8Message)
{
    UDP::Chat packet;
    packet.carId = carId;
    // Converted at build time, so invalid UTF-8 or an over-long message throws while the script is
    // being built.
    packet.message = ServerPacketEncoder::toUtf32(utf8Message);
    return send(t, fmt::format("chat from car {}", carId), ServerPacketEncoder::encode(packet));
}

SimScript& SimScript::clientEvent(milliseconds t, UDP::ClientEvent event)
{
    // The label says collision for every event type, not only collisions.
    return send(t, fmt::format("collision of car {}", event.carId), ServerPacketEncoder::encode(event));
}

SimScript& SimScript::sessionEnd(milliseconds t, const std::string& resultFile)
{
    UDP::SessionEnd packet;
    packet.filename = ServerPacketEncoder::toUtf32(resultFile);
    return send(t, "session end", ServerPacketEncoder::encode(packet));
}

SimScript& SimScript::logLine(milliseconds t, std::string text)
{
    // The session log is looked up only when the action runs, so it must be open by then, not at
    // build time.
    return at(t, "log line", [text = std::move(text)](SimServer& s) { s.sessionLog().line(text); });
}

SimScript& SimScript::logSectorTime(milliseconds t, std::uint8_t carId, int split, std::int32_t timeMs)
{
    return at(t, fmt::format("log split {} of car {}", split, carId),
              [=](SimServer& s) { s.sessionLog().sectorTime(carId, split, timeMs); });
}

SimScript& SimScript::logTyreChange(milliseconds t, std::uint8_t carId, std::string driverName, std::string compound)
{
    return at(t, fmt::format("log tyres {} on car {}", compound, carId),
              [=](SimServer& s) { s.sessionLog().tyreChange(carId, driverName, compound); });
}

std::vector<SimScript::Event> SimScript::ordered() const
{
    std::vector<Event> sorted = events_;
    // The sort is stable, so events with the same time keep their insertion order; it works on a
    // copy, leaving events_ in insertion order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
    return sorted;
}

milliseconds SimScript::duration() const
{
    // Starting at zero means an empty script lasts 0 ms, and negative times never lower the
    // result.
    milliseconds last{0};
    for (const Event& e : events_) {
        last = std::max(last, e.at);
    }
    return last;
}

} // namespace Velmora::TestSupport
