/*
 * Simulates a race server in the virtual time of an EventQueue, drawing every duration and choice
 * from the shared random engine. The constructor fixes the session plan and the drivers; start
 * schedules the first run, the connections and up to two process restarts. From then on each
 * handler schedules the steps that follow it, so the caller runs the queue after start. A callback
 * queued earlier is voided by comparing what it captured (run id, driver generation, connection
 * count) with the current state. Messages go out through emit, and runs and laps are appended to
 * runs_ and laps_.
 */
#include "RaceServerModel.hpp"

#include <algorithm>

namespace Velmora::Scenario {

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Widens each byte to one code point, which suits the ASCII digits it is given.
std::u32string text32(const std::string& text)
{
    return std::u32string(text.begin(), text.end());
}

} // namespace

RaceServerModel::RaceServerModel(EventQueue& queue, std::mt19937_64& random, Emit emit, Util::TimePoint end)
    : queue(queue), random(random), emit(std::move(emit)), end(end)
{
    // Practice lasts 4 to 8 minutes and qualifying 3 to 6. The race has no duration but 3 to 5
    // laps, with between on milliseconds used as an integer draw, and a countdown of 20 to 60
    // seconds.
    plan = {
        {1, "Practice", between(4min, 8min), 0, 0s},
        {2, "Qualify", between(3min, 6min), 0, 0s},
        {3, "Race", 0ms, static_cast<std::uint16_t>(between(3ms, 5ms).count()),
         std::chrono::duration_cast<std::chrono::seconds>(between(20s, 60s))},
    };
    // The same integer draw gives 2 to 4 drivers.
    const auto driverCount = static_cast<std::size_t>(between(2ms, 4ms).count());
    std::vector<std::uint8_t> slots(SLOTS);
    for (std::uint8_t slot = 0; slot < SLOTS; ++slot) {
        slots[slot] = slot;
    }
    // Shuffling 0 to SLOTS-1 and taking the first driverCount gives each driver a distinct slot,
    // and so a distinct Steam id and name.
    std::shuffle(slots.begin(), slots.end(), random);
    for (std::size_t i = 0; i < driverCount; ++i) {
        Driver driver;
        driver.slot = slots[i];
        driver.steamId = 76561198100000000 + static_cast<std::int64_t>(driver.slot);
        driver.name = U"Driver " + text32(std::to_string(driver.slot));
        driver.pace = between(60s, 80s);
        drivers.push_back(driver);
    }
}

milliseconds RaceServerModel::between(milliseconds low, milliseconds high)
{
    // uniform_int_distribution includes both ends, so between(3ms, 5ms) yields 3, 4 or 5 ms; a
    // negative low such as -3s is allowed.
    return milliseconds(std::uniform_int_distribution<std::int64_t>(low.count(), high.count())(random));
}

bool RaceServerModel::chance(double p)
{
    return std::bernoulli_distribution(p)(random);
}

void RaceServerModel::start()
{
    const Util::TimePoint begin = queue.now();
    queue.at(begin + between(1s, 20s), [this] { openRun(0); });
    for (std::size_t d = 0; d < drivers.size(); ++d) {
        queue.at(begin + between(5s, 90s), [this, d] { connect(d); });
    }
    // The race server process restarts now and then (an update, a crash).
    const auto restarts = std::uniform_int_distribution<int>(0, 2)(random);
    for (int i = 0; i < restarts; ++i) {
        queue.at(begin + between(3min, std::chrono::duration_cast<milliseconds>(end - begin) - 5min),
                 [this] { restartServer(); });
    }
}

void RaceServerModel::openRun(std::uint8_t index)
{
    // Nothing opens at or after end; this is how the loop of runs stops.
    if (queue.now() >= end) {
        return;
    }
    const SessionPlan& session = plan.at(index);
    Run run;
    run.index = index;
    run.type = session.type;
    run.name = session.name;
    run.openedAt = queue.now();
    // wait is zero for practice and qualifying, so only a race has a gap between opening and the
    // green light.
    run.start = run.openedAt + session.wait;
    runs_.push_back(run);
    const int id = static_cast<int>(runs_.size()) - 1;
    // An admin restart opens a new run while the old one has no end yet, so the old one ends now.
    if (currentRun >= 0 && !runs_[static_cast<std::size_t>(currentRun)].endedAt) {
        runs_[static_cast<std::size_t>(currentRun)].endedAt = queue.now();
    }
    currentRun = id;
    // A race waits in COUNTDOWN for goGreen; the other sessions run at once.
    phase = session.type == 3 ? Phase::COUNTDOWN : Phase::RUNNING;

    Datagram announced = datagram(Datagram::Kind::NEW_SESSION);
    announced.run = id;
    announced.session = sessionPacket(run);
    emit(announced);

    // Every driver is back in the pits.
    for (Driver& driver : drivers) {
        // Bumping generation voids every lap already scheduled, and laps count from zero in the
        // new run.
        ++driver.generation;
        driver.lapsInRun = 0;
        driver.finished = false;
    }
    queue.at(run.start, [this, id] { goGreen(id); });
    // A race gets its countdown plus 95 seconds a lap plus 30 seconds: 4 laps after a 40 second
    // wait end it 450 seconds after opening, unless every driver finishes first.
    const auto runsFor = session.type == 3 ? session.wait + session.laps * 95s + 30s : session.duration;
    const Util::TimePoint ends = run.openedAt + runsFor;
    // Both callbacks carry the id, so after an admin or process restart they find the run no
    // longer current and do nothing.
    queue.at(ends, [this, id] { endRun(id); });
    // An admin restarts it at any moment, the countdown included.
    if (chance(0.2)) {
        // The restart comes at least 3 seconds after opening and before the scheduled end; the 4
        // second floor keeps the range valid when runsFor is short.
        const auto after = between(3s, std::max<milliseconds>(4s, std::chrono::duration_cast<milliseconds>(runsFor) - 1s));
        queue.at(run.openedAt + after, [this, id, index] {
            // Skipped when the run was already replaced, the process is down, or the results
            // screen is up.
            if (current(id) && phase != Phase::RESULTS) {
                openRun(index);
            }
        });
    }
}

void RaceServerModel::goGreen(int run)
{
    if (!current(run)) {
        return;
    }
    phase = Phase::RUNNING;
    for (std::size_t d = 0; d < drivers.size(); ++d) {
        if (drivers[d].connected) {
            // In a race every connected driver leaves at the green light; in the other sessions
            // each leaves 5 to 30 seconds later.
            startDriving(d, queue.now() + (runs_[static_cast<std::size_t>(run)].type == 3 ? 0s : between(5s, 30s)));
        }
    }
}

void RaceServerModel::endRun(int run)
{
    // A race may be ended twice, by its scheduled end and when all have finished; the RESULTS
    // check makes the second call do nothing.
    if (!current(run) || phase == Phase::RESULTS) {
        return;
    }
    phase = Phase::RESULTS;
    runs_[static_cast<std::size_t>(run)].endedAt = queue.now();
    for (Driver& driver : drivers) {
        ++driver.generation; // no more laps of this run
    }
    Datagram ended = datagram(Datagram::Kind::SESSION_END);
    ended.run = run;
    emit(ended);
    // After the race, index 2, the plan wraps to practice.
    const auto next = static_cast<std::uint8_t>((runs_[static_cast<std::size_t>(run)].index + 1) % plan.size());
    // The next run opens 8 to 40 seconds later, unless a process restart has left this run no
    // longer current.
    queue.at(queue.now() + between(8s, 40s), [this, run, next] {
        if (current(run)) {
            openRun(next);
        }
    });
}

void RaceServerModel::restartServer()
{
    // A restart while already down, or at or after end, is ignored.
    if (phase == Phase::DOWN || queue.now() >= end) {
        return;
    }
    if (currentRun >= 0 && !runs_[static_cast<std::size_t>(currentRun)].endedAt) {
        runs_[static_cast<std::size_t>(currentRun)].endedAt = queue.now();
    }
    phase = Phase::DOWN;
    // With no current run, no callback of an earlier run finds its run current again after the
    // process is back.
    currentRun = -1;
    // Every driver is gone, without a word.
    for (Driver& driver : drivers) {
        driver.connected = false;
        ++driver.generation;
    }
    const Util::TimePoint up = queue.now() + between(3s, 10s);
    // The process is back 3 to 10 seconds later; the restart message goes out then, and the first
    // run opens one second after.
    queue.at(up, [this] { emit(datagram(Datagram::Kind::SERVER_RESTART)); });
    queue.at(up + 1s, [this] {
        // Setting RESULTS first leaves the phase out of DOWN even when openRun returns early at
        // end.
        phase = Phase::RESULTS; // up, no session yet
        openRun(0);
        for (std::size_t d = 0; d < drivers.size(); ++d) {
            // A reconnect still pending from an earlier leave may overlap with this one; whichever
            // comes second finds the driver connected and does nothing.
            queue.at(queue.now() + between(5s, 40s), [this, d] { connect(d); });
        }
    });
}

void RaceServerModel::connect(std::size_t d)
{
    Driver& driver = drivers[d];
    // Connecting twice is ignored, as are connects while the process is down or after end.
    if (driver.connected || phase == Phase::DOWN || queue.now() >= end) {
        return;
    }
    driver.connected = true;
    ++driver.generation;
    // connection identifies this connection to the CLIENT_LOADED and leave callbacks below.
    ++driver.connection;
    driver.lapsInRun = 0;
    driver.finished = false;
    Datagram joined = datagram(Datagram::Kind::NEW_CONNECTION);
    joined.slot = driver.slot;
    joined.driver = driver.steamId;
    emit(joined);
    const int connection = driver.connection;
    // The client loads 1 to 3 seconds later, but only if this connection is still the live one and
    // the process is up.
    queue.at(queue.now() + between(1s, 3s), [this, d, connection] {
        if (drivers[d].connection == connection && drivers[d].connected && phase != Phase::DOWN) {
            Datagram loaded = datagram(Datagram::Kind::CLIENT_LOADED);
            loaded.slot = drivers[d].slot;
            loaded.driver = drivers[d].steamId;
            emit(loaded);
        }
    });
    // A driver joining a running session goes out 10 to 30 seconds later; in a countdown or on the
    // results screen, a later goGreen starts them.
    if (phase == Phase::RUNNING) {
        startDriving(d, queue.now() + between(10s, 30s));
    }
    if (chance(0.35)) {
        // About a third of connections end 2 to 15 minutes later.
        queue.at(queue.now() + between(2min, 15min), [this, d, connection] { leave(d, connection); });
    }
}

void RaceServerModel::leave(std::size_t d, int connection)
{
    Driver& driver = drivers[d];
    // Void if the driver already left, has reconnected since, or the process is down.
    if (!driver.connected || driver.connection != connection || phase == Phase::DOWN) {
        return;
    }
    driver.connected = false;
    ++driver.generation;
    Datagram left = datagram(Datagram::Kind::CONNECTION_CLOSED);
    left.slot = driver.slot;
    left.driver = driver.steamId;
    emit(left);
    // Most who leave come back 10 seconds to 3 minutes later.
    if (chance(0.8)) {
        queue.at(queue.now() + between(10s, 3min), [this, d] { connect(d); });
    }
}

void RaceServerModel::startDriving(std::size_t d, Util::TimePoint from)
{
    Driver& driver = drivers[d];
    driver.lapStart = from;
    scheduleLap(d);
}

void RaceServerModel::scheduleLap(std::size_t d)
{
    Driver& driver = drivers[d];
    // A lap is the pace plus up to 3 seconds either way, in milliseconds: a pace of 70000 and a
    // draw of -1200 give 68800.
    auto time = static_cast<std::uint32_t>((driver.pace + between(-3s, 3s)).count());
    // A time already used is raised by 1 ms until it is free, so if 68800 is taken the lap gets
    // 68801; every lap time in a scenario is distinct.
    while (!lapTimesUsed.insert(time).second) {
        ++time;
    }
    // The generation and run at scheduling go with the callback, so a later leave, run change or
    // restart voids it.
    const int generation = driver.generation;
    const int run = currentRun;
    queue.at(driver.lapStart + milliseconds(time),
             [this, d, generation, run, time] { completeLap(d, generation, run, time); });
}

void RaceServerModel::completeLap(std::size_t d, int generation, int run, std::uint32_t time)
{
    Driver& driver = drivers[d];
    // The lap counts only for the same generation, a connected driver not yet finished, and the
    // current run still RUNNING.
    if (driver.generation != generation || !driver.connected || !current(run) || phase != Phase::RUNNING ||
        driver.finished) {
        return;
    }
    const Run& running = runs_[static_cast<std::size_t>(run)];
    ++driver.lapsInRun;
    const bool race = running.type == 3;
    // Only in a race does a driver finish, on reaching the planned laps.
    driver.finished = race && driver.lapsInRun >= plan.at(running.index).laps;

    // Appended before the datagram is built, so lap.lap is this entry's index in laps_.
    laps_.push_back(Lap{run, driver.steamId, driver.slot, time, queue.now()});
    Datagram lap = datagram(Datagram::Kind::LAP_COMPLETED);
    lap.run = run;
    lap.lap = static_cast<int>(laps_.size()) - 1;
    lap.slot = driver.slot;
    lap.driver = driver.steamId;
    lap.lapReport.carId = driver.slot;
    lap.lapReport.lapTime = time;
    lap.lapReport.gripLevel = 0.97f;
    AC::UDP::CarLap standing;
    standing.carId = driver.slot;
    standing.laps = driver.lapsInRun;
    standing.time = time;
    standing.hasFinished = driver.finished;
    // The report carries only this driver's standing, with carCount 1 to match.
    lap.lapReport.cars = {standing};
    lap.lapReport.carCount = 1;
    emit(lap);

    // A finished driver schedules no further lap.
    if (driver.finished) {
        endRaceWhenAllFinished(run);
        return;
    }
    // The next lap starts where this one ended.
    driver.lapStart = queue.now();
    scheduleLap(d);
}

void RaceServerModel::endRaceWhenAllFinished(int run)
{
    // Disconnected drivers count as finished, so the race ends once every connected driver has
    // finished, including a driver who joined mid-race.
    const bool all = std::all_of(drivers.begin(), drivers.end(),
                                 [](const Driver& driver) { return !driver.connected || driver.finished; });
    if (all) {
        // Results follow 1 to 5 seconds after the last finish.
        queue.at(queue.now() + between(1s, 5s), [this, run] { endRun(run); });
    }
}

Datagram RaceServerModel::datagram(Datagram::Kind kind) const
{
    Datagram datagram;
    datagram.kind = kind;
    // Stamped with the virtual time at which the model emits or replies.
    datagram.sentAt = queue.now();
    return datagram;
}

AC::UDP::Session RaceServerModel::sessionPacket(const Run& run) const
{
    const SessionPlan& session = plan.at(run.index);
    AC::UDP::Session packet;
    packet.version = 4;
    packet.sessionIndex = run.index;
    packet.currentSessionIndex = run.index;
    packet.sessionCount = static_cast<std::uint8_t>(plan.size());
    packet.serverName = U"Scenario Server";
    packet.track = "square";
    packet.name = run.name;
    packet.type = run.type;
    // Minutes are truncated from the drawn duration, so 7.5 minutes of practice report 7; a race
    // reports 0.
    packet.time = static_cast<std::uint16_t>(std::chrono::duration_cast<std::chrono::minutes>(session.duration).count());
    packet.laps = session.laps;
    // The countdown in seconds, zero except for a race.
    packet.waitTime = static_cast<std::uint16_t>(session.wait.count());
    packet.ambientTemp = 22;
    packet.roadTemp = 31;
    packet.weather = "3_clear";
    // Negative during a race countdown: 10 seconds after opening with a 40 second wait it is
    // -30000. The NEW_SESSION packet, built at opening, carries minus the wait.
    packet.elapsedMs =
        static_cast<std::int32_t>(std::chrono::duration_cast<milliseconds>(queue.now() - run.start).count());
    return packet;
}

std::optional<Datagram> RaceServerModel::sessionInfo() const
{
    // No reply while the process is down or before a run has opened; on the results screen the
    // ended run is still described.
    if (phase == Phase::DOWN || currentRun < 0) {
        return std::nullopt;
    }
    Datagram reply = datagram(Datagram::Kind::SESSION_INFO);
    reply.run = currentRun;
    reply.session = sessionPacket(runs_[static_cast<std::size_t>(currentRun)]);
    return reply;
}

std::optional<Datagram> RaceServerModel::carInfo(std::uint8_t slot) const
{
    if (phase == Phase::DOWN) {
        return std::nullopt;
    }
    Datagram reply = datagram(Datagram::Kind::CAR_INFO);
    reply.slot = slot;
    // Any slot can be asked about; one with no connected driver comes back with connected false
    // and driver 0.
    for (const Driver& driver : drivers) {
        if (driver.slot == slot && driver.connected) {
            reply.connected = true;
            reply.driver = driver.steamId;
        }
    }
    return reply;
}

const char* kindName(Datagram::Kind kind)
{
    switch (kind) {
    case Datagram::Kind::NEW_SESSION: return "new session";
    case Datagram::Kind::SESSION_INFO: return "session info";
    case Datagram::Kind::SESSION_END: return "session end";
    case Datagram::Kind::SERVER_RESTART: return "server restart";
    case Datagram::Kind::NEW_CONNECTION: return "new connection";
    case Datagram::Kind::CLIENT_LOADED: return "client loaded";
    case Datagram::Kind::CONNECTION_CLOSED: return "connection closed";
    case Datagram::Kind::CAR_INFO: return "car info";
    case Datagram::Kind::LAP_COMPLETED: return "lap completed";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

} // namespace Velmora::Scenario
