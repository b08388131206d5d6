/*
 * Builds a scripted demo race for the simulated server: it seats drivers, plans each one's laps
 * from a shared green flag, and turns those plans into timed SimScript events. DemoSession::build
 * checks the options, seats drivers through DemoSession::drivers, then adds join, car update,
 * sector, lap, tyre, chat, collision, disconnect and session end events. Sector and tyre events go
 * to the ACSM packet channel, the session log, both or neither, as the options select. All times
 * are milliseconds from the script start, rounded to whole milliseconds by ms.
 */
#include "support/simserver/DemoSession.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

namespace Velmora::TestSupport {

namespace UDP = AC::UDP;
using std::chrono::milliseconds;

namespace {

milliseconds ms(double value)
{
    // Rounds to nearest rather than truncating, so 1499.6 becomes 1500 ms.
    return milliseconds(static_cast<long long>(std::llround(value)));
}

UDP::Session demoSession(const DemoSession::Options& o, double drivingMs)
{
    // Index 0 is empty so session types 1 to 3 index the table directly; any other type is named
    // "Session".
    static const char* const names[] = {"", "Practice", "Qualify", "Race"};
    UDP::Session s;
    s.version = ServerPacketEncoder::PROTOCOL_VERSION;
    s.sessionCount = 1;
    s.serverName = U"Velmora Simulated Server";
    s.track = o.track;
    s.trackConfig = o.trackConfig;
    s.name = o.sessionType >= 1 && o.sessionType <= 3 ? names[o.sessionType] : "Session";
    s.type = o.sessionType;
    // Whole minutes of driving rounded up, plus one: 185000 ms gives ceil(3.08) + 1 = 5.
    s.time = static_cast<std::uint16_t>(std::ceil(drivingMs / 60000.0) + 1);
    s.waitTime = 60;
    s.ambientTemp = 22;
    s.roadTemp = 30;
    s.weather = "3_clear";
    return s;
}

// One driver's lap plan: when its laps start and how long they take.
struct Plan {
    std::uint8_t carId;
    double start;   // ms from the script start
    double lapMs;
    int laps;
    // Laps run back to back with no gaps.
    double end() const { return start + lapMs * laps; }
    int lapsDoneAt(double t) const
    {
        // Laps fully finished by time t, clamped to 0 before the start and to laps after the end;
        // with start 6000, lapMs 60000 and t 130000, floor(2.07) gives 2.
        return std::clamp(static_cast<int>(std::floor((t - start) / lapMs)), 0, laps);
    }
};

// What the lap is reported to take beyond its planned time.
std::int32_t lapSlowdown(const DemoSession::Options& o, int lapIndex)
{
    // Grows linearly with the lap index, so the first lap (index 0) is never slowed.
    return o.lapStepMs * lapIndex;
}

UDP::LapCompleted lapPacket(const DemoSession::Options& o, const Plan& driver, double at, const std::vector<Plan>& plans,
                            int lapIndex)
{
    UDP::LapCompleted lap;
    lap.carId = driver.carId;
    lap.lapTime = static_cast<std::uint32_t>(std::llround(driver.lapMs) + lapSlowdown(o, lapIndex));
    // One untidy lap: the second car's second lap has two cuts.
    lap.cuts = driver.carId == 1 && lapIndex == 1 ? 2 : 0;
    for (const Plan& p : plans) {
        // The completing driver counts this lap as done; every other driver is counted from its
        // plan at the moment this lap ends.
        const int done = p.carId == driver.carId ? lapIndex + 1 : p.lapsDoneAt(at);
        lap.cars.push_back(UDP::CarLap{});
        UDP::CarLap& row = lap.cars.back();
        row.carId = p.carId;
        row.laps = static_cast<std::uint16_t>(done);
        // Total time is the planned lap length times laps done.
        row.time = static_cast<std::uint32_t>(std::llround(p.lapMs * done));
        // Set only in a race (type 3) with the chequered flag option on, once all planned laps are
        // done.
        row.hasFinished = o.chequeredFlag && o.sessionType == 3 && done >= p.laps;
    }
    lap.carCount = static_cast<std::uint8_t>(lap.cars.size());
    // Grip rises by 0.01 per lap and stays at 0.99 from lap index 3 on.
    lap.gripLevel = 0.96f + 0.01f * static_cast<float>(std::min(lapIndex, 3));
    return lap;
}

void addLap(SimScript& script, const DemoSession::Options& o, const Plan& p, int lapIndex,
            const std::vector<Plan>& plans)
{
    const double lapStart = p.start + p.lapMs * lapIndex;
    // The first two sectors take 33% and 34%, and the third takes the rest of the rounded lap so
    // the three add up exactly: a 90000 ms lap gives 29700, 30600 and 29700.
    const std::int32_t sectors[3] = {
        static_cast<std::int32_t>(std::llround(p.lapMs * 0.33)),
        static_cast<std::int32_t>(std::llround(p.lapMs * 0.34)),
        static_cast<std::int32_t>(std::llround(p.lapMs)) - static_cast<std::int32_t>(std::llround(p.lapMs * 0.33)) -
            static_cast<std::int32_t>(std::llround(p.lapMs * 0.34)),
    };
    // Accumulates sector ends from the lap start, giving each sector event its time.
    double at = lapStart;
    for (int sector = 0; sector < 3; ++sector) {
        at += sectors[sector];
        // The last sector carries the lap's slowdown, so the sectors add up to the reported lap.
        const std::int32_t reported = sectors[sector] + (sector == 2 ? lapSlowdown(o, lapIndex) : 0);
        if (o.acsm) {
            UDP::ACSMSectorCompleted packet;
            packet.carId = p.carId;
            packet.sector = static_cast<std::uint8_t>(sector);
            packet.time = static_cast<std::uint32_t>(reported);
            script.sectorCompleted(ms(at), packet);
        }
        if (o.sessionLog) {
            script.logSectorTime(ms(at), p.carId, sector, reported);
        }
    }
    // Stamped at the planned lap end; lapPacket uses the same moment to count other drivers' laps.
    const double end = lapStart + p.lapMs;
    script.lapCompleted(ms(end), lapPacket(o, p, end, plans, lapIndex));
}

void addTyres(SimScript& script, const DemoSession::Options& o, milliseconds at, const SimDriver& driver,
              const std::string& compound)
{
    if (o.acsm) {
        UDP::ACSMTyreChanged packet;
        packet.carId = driver.carId;
        packet.tyre = compound;
        script.tyreChanged(at, packet);
    }
    if (o.sessionLog) {
        script.logTyreChange(at, driver.carId, driver.name, compound);
    }
}

UDP::ClientEvent collision(const SimCircuit& track, const Plan& p, double at, std::uint8_t other, float speed)
{
    UDP::ClientEvent event;
    event.eventType = other == UDP::ClientEvent::NO_OTHER_CAR ? UDP::ClientEvent::COLLISION_WITH_ENV
                                                              : UDP::ClientEvent::COLLISION_WITH_CAR;
    event.carId = p.carId;
    event.otherCarId = other;
    event.impactSpeed = speed;
    // Places the car by the fraction of a lap elapsed since its start.
    event.worldPosition = track.position(static_cast<float>((at - p.start) / p.lapMs));
    event.relativePosition = {0.4f, 0.1f, 1.2f};
    return event;
}

} // namespace

std::vector<SimDriver> DemoSession::drivers(int count, int first, int shared)
{
    static const char* const names[] = {"Alice Demo", "Bruno Demo", "Chiara Demo", "Dmitri Demo", "Émile Démo"};
    static const char* const skins[] = {"red", "blue", "green", "yellow", "white"};
    std::vector<SimDriver> out;
    for (int i = 0; i < count; ++i) {
        // The first shared seats take identities from 0 upward, the rest start at first: count 3,
        // first 10, shared 1 gives identities 0, 10 and 11.
        const int n = i < shared ? i : first + i - shared;
        SimDriver d;
        d.carId = static_cast<std::uint8_t>(i);
        // Name, guid, team letter and skin all derive from the identity n, so the same n gives the
        // same driver, while carId follows the seat.
        d.name = n < 5 ? names[n] : fmt::format("Driver {}", n + 1);
        d.guid = std::to_string(76561198000000001LL + n);
        d.team = fmt::format("Team {}", static_cast<char>('A' + n % 26));
        d.carSkin = skins[n % 5];
        out.push_back(d);
    }
    return out;
}

SimScript DemoSession::build(const Options& o, const SimCircuit& track)
{
    // The negated comparisons also reject a NaN lap time or rate.
    if (o.drivers < 1 || o.drivers > 24 || o.laps < 1 || !(o.lapSeconds > 0.0) || !(o.updateHz > 0.0) ||
        o.firstDriver < 0 || o.sharedDrivers < 0 || o.lapStepMs < 0) {
        throw std::invalid_argument("Demo session needs 1 to 24 drivers, at least one lap, positive lap time and "
                                    "rate, and no negative first driver, shared drivers or lap step");
    }
    const std::vector<SimDriver> seated = drivers(o.drivers, o.firstDriver, o.sharedDrivers);
    // Drivers join one second apart from 1000 ms, and the green flag comes three seconds after the
    // last join: with 3 drivers, joins at 1000, 2000 and 3000, green flag at 6000.
    const double joinEnd = 1000.0 * (o.drivers + 1);
    const double greenFlag = joinEnd + 2000.0;

    std::vector<Plan> plans;
    for (const SimDriver& d : seated) {
        // Each car id adds 2% to the lap: with 60 s laps, car 2 takes 62400 ms.
        plans.push_back(Plan{d.carId, greenFlag, o.lapSeconds * 1000.0 * (1.0 + 0.02 * d.carId), o.laps});
    }
    // Lap time grows with car id while start and lap count are shared, so the last plan finishes
    // last.
    const double lastFinish = plans.back().end();

    SimScript script;
    script.version(milliseconds(0));
    script.newSession(milliseconds(100), demoSession(o, lastFinish - greenFlag));

    for (const SimDriver& d : seated) {
        const double joined = 1000.0 * (d.carId + 1);
        script.connect(ms(joined), d);
        // Loaded 1.5 s and on tyre "M" 1.6 s after connecting; even the last driver is set before
        // the green flag.
        script.clientLoaded(ms(joined + 1500.0), d.carId);
        addTyres(script, o, ms(joined + 1600.0), d, "M");
    }

    // Update interval from the rate: 10 Hz gives 100 ms.
    const double step = 1000.0 / o.updateHz;
    for (const Plan& p : plans) {
        // Constant speed that covers the track length in one planned lap.
        const float speed = track.length() / static_cast<float>(p.lapMs / 1000.0);
        // Events are added driver by driver, not in overall time order.
        for (double t = p.start; t < p.end(); t += step) {
            script.carUpdate(ms(t), track.carUpdate(p.carId, static_cast<float>((t - p.start) / p.lapMs), speed));
        }
        for (int lap = 0; lap < p.laps; ++lap) {
            addLap(script, o, p, lap, plans);
        }
    }

    const Plan& first = plans.front();
    script.chat(ms(greenFlag + first.lapMs * 0.5), first.carId, "Hello from the simulated race server!");
    if (plans.size() > 1) {
        const double at = greenFlag + first.lapMs * 0.6;
        // Car 0 hits car 1 at 60% of its first lap, so this needs a second car.
        script.clientEvent(ms(at), collision(track, first, at, plans[1].carId, 23.5f));
        // The second car comes in after its first lap and leaves on hards.
        if (o.laps > 1) {
            // Half a second after car 1 ends its first lap.
            addTyres(script, o, ms(greenFlag + plans[1].lapMs + 500.0), seated[1], "H");
        }
    }
    // With one driver the wall hit goes to the same car as the chat.
    const Plan& last = plans.back();
    const double wallAt = greenFlag + last.lapMs * 0.8;
    script.clientEvent(ms(wallAt), collision(track, last, wallAt, UDP::ClientEvent::NO_OTHER_CAR, 41.0f));

    // Disconnect and session end both follow the slowest car's finish.
    script.disconnect(ms(lastFinish + 500.0), last.carId);
    script.sessionEnd(ms(lastFinish + 1000.0), fmt::format("results/velmora_demo_{}.json", o.track));
    return script;
}

} // namespace Velmora::TestSupport
