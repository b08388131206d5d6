/*
 * Plays one seeded scenario in virtual time: an event queue starting at a time of the seed's own,
 * a race server model whose datagrams go to the harness, a random life of writer starts and kills,
 * and a stale close every 20 s, all run until the end. One mt19937_64 feeds the model, the harness
 * and the schedules, so a seed fixes every draw as long as the order of draws stays the same.
 * Afterwards the harness's handler errors and checkScenario's faults become the result, with a
 * trace only when there is a fault.
 */
#include "ScenarioRun.hpp"

#include <random>
#include <sstream>

#include "EventQueue.hpp"
#include "RaceServerModel.hpp"
#include "ScenarioCheck.hpp"
#include "WriterHarness.hpp"
#include "db/Connection.hpp"
#include "model/Session.hpp"

namespace Velmora::Scenario {

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Virtual length of a scenario.
constexpr auto LENGTH = 70min;
// The writer is up for the last of it, so that it meets what it missed.
constexpr auto FINAL_RUN = 2min;
constexpr auto STALE_CHECK_EVERY = 20s;

// Both bounds are inclusive.
milliseconds between(std::mt19937_64& random, milliseconds low, milliseconds high)
{
    return milliseconds(std::uniform_int_distribution<std::int64_t>(low.count(), high.count())(random));
}

// The writer's life: up and down in turns, from the start to the end, up at the end.
void scheduleWriterLife(EventQueue& queue, std::mt19937_64& random, WriterHarness& harness, Util::TimePoint end)
{
    // The first start comes within 3 min; then up for 20 s to 10 min, down, and again. When an up
    // time reaches the final stretch the function returns with the writer still up; otherwise the
    // start at `end - FINAL_RUN` brings it up.
    Util::TimePoint t = queue.now() + between(random, 0ms, 3min);
    while (t < end - FINAL_RUN) {
        queue.at(t, [&harness] { harness.startWriter(); });
        t += between(random, 20s, 10min);
        if (t >= end - FINAL_RUN) {
            return;
        }
        queue.at(t, [&harness] { harness.killWriter(); });
        // Most restarts are quick; some absences outlast the web server's minute.
        t += std::bernoulli_distribution(0.3)(random) ? between(random, 61s, 4min) : between(random, 1s, 50s);
    }
    queue.at(end - FINAL_RUN, [&harness] { harness.startWriter(); });
}

// The web server closes rows whose writer has been silent for over a minute.
void scheduleStaleCloses(EventQueue& queue, DB::Connection& connection, const std::string& raceServer,
                         Util::TimePoint end)
{
    // Each check reads the unfinished rows of this race server and closes those stale at the
    // queue's time; `raceServer` is copied into each event.
    for (Util::TimePoint t = queue.now() + STALE_CHECK_EVERY; t < end; t += STALE_CHECK_EVERY) {
        queue.at(t, [&queue, &connection, raceServer] {
            for (Model::Session& row : Model::Session::unfinishedFromServers(connection, {raceServer})) {
                row.closeIfStale(connection, queue.now());
            }
        });
    }
}

// One line per delivery: arrival, process number, kind and run, then session details, lap time or
// slot where the kind has them, and the send time.
std::string traceLine(const WriterHarness::Delivery& delivery, Util::TimePoint origin)
{
    std::ostringstream line;
    const Datagram& d = delivery.datagram;
    line << "t=" << std::chrono::duration_cast<milliseconds>(delivery.at - origin).count() / 1000.0 << "s writer "
         << delivery.writer << " got " << kindName(d.kind);
    if (d.run >= 0) {
        line << " of run " << d.run;
    }
    if (d.kind == Datagram::Kind::NEW_SESSION || d.kind == Datagram::Kind::SESSION_INFO) {
        line << " (" << d.session.name << " index " << static_cast<int>(d.session.sessionIndex) << ", elapsed "
             << d.session.elapsedMs << " ms)";
    }
    if (d.kind == Datagram::Kind::LAP_COMPLETED) {
        line << ": lap " << d.lapReport.lapTime;
    }
    if (d.kind >= Datagram::Kind::NEW_CONNECTION) {
        line << " slot " << static_cast<int>(d.slot) << (d.kind == Datagram::Kind::CAR_INFO && !d.connected ? " (empty)" : "");
    }
    line << " sent t=" << std::chrono::duration_cast<milliseconds>(d.sentAt - origin).count() / 1000.0 << "s";
    return line.str();
}

} // namespace

ScenarioResult runScenario(std::uint64_t seed, DB::Connection& connection, const AC::GameState::Settings& settings)
{
    std::mt19937_64 random(seed);
    // Each seed in an hour of its own.
    const Util::TimePoint begin = Util::TimePoint{} + std::chrono::hours(24 * 365 * 60) + std::chrono::hours(seed % 100000);
    const Util::TimePoint end = begin + LENGTH;
    EventQueue queue(begin);

    // The model needs its send callback before the harness exists and the harness needs the model,
    // so the callback goes through `link`; nothing may send before it is set, which is why
    // server.start() comes after.
    WriterHarness* link = nullptr;
    RaceServerModel server(queue, random, [&link](const Datagram& datagram) { link->send(datagram); }, end);
    WriterHarness harness(queue, random, connection, settings, server);
    link = &harness;

    server.start();
    scheduleWriterLife(queue, random, harness, end);
    scheduleStaleCloses(queue, connection, settings.raceServer, end);
    // Runs events until runNext returns false.
    while (queue.runNext(end)) {
    }

    ScenarioResult result;
    // Handler errors come first, then the database checks with times counted from `begin`.
    result.faults = harness.errors();
    for (std::string& fault : checkScenario(connection, settings.raceServer, server, harness.deliveries(), begin)) {
        result.faults.push_back(std::move(fault));
    }
    // The trace lists each run's open, start and end, then every delivery.
    if (!result.faults.empty()) {
        for (std::size_t r = 0; r < server.runs().size(); ++r) {
            const auto& run = server.runs()[r];
            std::ostringstream line;
            line << "run " << r << ": " << run.name << " opened t="
                 << std::chrono::duration_cast<milliseconds>(run.openedAt - begin).count() / 1000.0 << "s, start t="
                 << std::chrono::duration_cast<milliseconds>(run.start - begin).count() / 1000.0 << "s";
            if (run.endedAt) {
                line << ", ended t=" << std::chrono::duration_cast<milliseconds>(*run.endedAt - begin).count() / 1000.0
                     << "s";
            }
            result.trace.push_back(line.str());
        }
        for (const WriterHarness::Delivery& delivery : harness.deliveries()) {
            result.trace.push_back(traceLine(delivery, begin));
        }
    }
    return result;
}

} // namespace Velmora::Scenario
