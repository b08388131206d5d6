// Game-state cost of the two reports every running session is made of: a car
// position update (for every car several times a second) and a completed lap
// with its database writes (lap row, finishing time, telemetry blob, stint,
// session). 24 drivers on the generated square track, a throwaway database on
// the private test server, and for the lap also on a server of the benchmark's
// own that syncs every commit to disk (innodb_flush_log_at_trx_commit=1,
// doublewrite on: MariaDB's defaults), started in the same run:
//
//   eval "$(VELMORA_DB_DIR=$PWD/build/db scripts/db start)"
//   cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON -DVELMORA_TESTS=OFF
//   cmake --build build/release --target bench_GameStateLaps && build/release/bench/bench_GameStateLaps
//
// "allocs" counts heap allocations per handled report; a car update should make
// none. A lap is timed on the wall clock (the database's own work and its disk
// syncs count) and reported in ms per completed lap, with the ratio of the
// durable server to the private one at the end, beside two floors on each
// server: one commit of a one-row update, and the lap's own statements written
// plainly: every statement a lap's transaction sends (taken from the server's
// general log for two laps of a car in a row: its transaction, lap row with its
// finishing time, telemetry, stint and session), sent again by a bare client
// (MariaDB's own library, none of the product's code) with the values the next
// lap would bring. The summary gives the lap's ratio to both.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "NativeClient.hpp"
#include "StatementReplay.hpp"
#include "support/GameStateProbe.hpp"
#include "ac/udp/CarUpdate.hpp"
#include "ac/udp/LapCompleted.hpp"
#include "db/Connection.hpp"
#include "db/Statement.hpp"
#include "db/Transaction.hpp"
#include "support/GameTree.hpp"
#include "support/PositionalReading.hpp"
#include "support/PrivateDatabaseServer.hpp"
#include "support/RunningSession.hpp"
#include "support/SquareTrack.hpp"
#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"
#include "trackmap/TrackMap.hpp"

namespace {

std::atomic<std::size_t> allocations{0};

// Heap allocations since `before`, per handled report.
double allocationsPer(std::size_t before, std::size_t handled)
{
    return static_cast<double>(allocations.load() - before) / static_cast<double>(handled == 0 ? 1 : handled);
}

} // namespace

// GCC 12 sees the replaced operator new inlined next to std::free and warns of a
// mismatch that is not there: both sides use malloc and free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

using namespace Velmora;

constexpr std::size_t CARS = 24;
constexpr std::int32_t TRACK_LENGTH = 1600;
// Positions per lap: one update every 500 ms on a two-minute lap.
constexpr std::size_t UPDATES_PER_LAP = 240;

// A session with CARS drivers on the square track, set up directly in the
// database and the game state as a session start leaves it.
struct Session {
    TestSupport::TestDatabase database;
    DB::Connection connection{*database.config()};
    TestSupport::GameStateProbe state{"Bench event", "", 0, true, AC::ServerConfig{}};
    std::vector<AC::UDP::CarUpdate> lapPositions;

    explicit Session(const DB::ConnectionConfig& server) : database(server, true)
    {
        spdlog::set_level(spdlog::level::warn);
        {
            TestSupport::GameTree tree;
            const TestSupport::SquareTrack layout;
            layout.writeInto(tree.game(), "square", "");
            state.trackMap = TrackMap(tree.roots(), "square", "", false);
            // The racing line, one point every 1600 / 240 m.
            for (std::size_t i = 0; i < UPDATES_PER_LAP; ++i) {
                const float t = static_cast<float>(i) * TRACK_LENGTH / UPDATES_PER_LAP;
                AC::UDP::CarUpdate p;
                const float u = std::fmod(t + 200, 1600.0f);
                if (u < 400) {
                    p.position = {u, 0, 0};
                } else if (u < 800) {
                    p.position = {400, 0, u - 400};
                } else if (u < 1200) {
                    p.position = {400 - (u - 800), 0, 400};
                } else {
                    p.position = {0, 0, 400 - (u - 1200)};
                }
                p.normalizedSplinePos = t / TRACK_LENGTH;
                p.speed = 150.0f + static_cast<float>(i % 50);
                p.gear = 4;
                p.engineRpm = 7000;
                lapPositions.push_back(p);
            }
        }
        TestSupport::startRunningSession(state, connection, Model::Session::RACE, TRACK_LENGTH);
        state.userStates.resize(CARS);
        for (std::size_t i = 0; i < CARS; ++i) {
            state.userStates[i].tyre = "SM";
            TestSupport::seatDriver(state, connection, i, true);
        }
    }

    // A lap's worth of samples, as the position updates would have left them.
    void fillTelemetry(std::size_t car)
    {
        AC::GameState::UserState& slot = state.userStates[car];
        slot.telemetry.reset();
        for (const AC::UDP::CarUpdate& p : lapPositions) {
            slot.telemetry.addSample(p.normalizedSplinePos, p.gear, p.speed, p.position.x, p.position.z);
        }
        slot.minSpeed = 150.0f;
        slot.lap.max_speed = 199;
    }

    // A clean lap of `car` with sectors and a full trace, up to its report.
    AC::UDP::LapCompleted prepareLap(std::size_t car, std::uint32_t lapTime)
    {
        fillTelemetry(car);
        state.handleLogSectorTime(static_cast<std::uint8_t>(car), 0, 30000);
        state.handleLogSectorTime(static_cast<std::uint8_t>(car), 1, 40000);
        AC::UDP::LapCompleted packet;
        packet.carId = static_cast<std::uint8_t>(car);
        packet.lapTime = lapTime;
        packet.gripLevel = 0.98f;
        packet.cars.resize(CARS);
        for (std::size_t i = 0; i < CARS; ++i) {
            packet.cars[i].carId = static_cast<std::uint8_t>(i);
            packet.cars[i].laps = lapsDone[i];
        }
        // The race server's standings count the car's laps: no two reports are alike.
        packet.cars[car].laps = ++lapsDone[car];
        packet.carCount = static_cast<std::uint8_t>(CARS);
        return packet;
    }

    std::optional<Bench::StatementReplay> lapStatements;
    // Laps each car has completed, for the standings of the next report.
    std::vector<std::uint16_t> lapsDone = std::vector<std::uint16_t>(CARS, 0);
    std::optional<Bench::NativeClient> bareClient;
};

Session& session()
{
    static Session s(TestSupport::testServerSettings());
    return s;
}

using SessionOf = Session& (*)();

// The same session on a server of our own that syncs every commit.
Session& durableSession()
{
    static TestSupport::TempDir folder;
    static TestSupport::PrivateDatabaseServer server(folder.path() / "db", true);
    static Session s(server.settings());
    return s;
}

// Every car in turn, each a little further round the lap; at the end of a lap
// the car's trace restarts as a lap completion would restart it.
void BM_CarUpdateOnTrack(benchmark::State& bench)
{
    Session& s = session();
    std::size_t step = 0;
    const std::size_t before = allocations.load();
    std::size_t handled = 0;
    for (auto _ : bench) {
        const std::size_t car = step % CARS;
        const std::size_t at = (step / CARS + car * 10) % UPDATES_PER_LAP;
        AC::UDP::CarUpdate packet = s.lapPositions[at];
        packet.carId = static_cast<std::uint8_t>(car);
        if (at == 0) {
            s.state.userStates[car].telemetry.reset();
        }
        s.state.handleCarUpdate(s.connection, packet);
        ++step;
        ++handled;
    }
    bench.counters["allocs"] = allocationsPer(before, handled);
}
BENCHMARK(BM_CarUpdateOnTrack);

// The dearest steady case: a car parked off the track, far from the pit lane,
// whose every update searches all track quads and the pit lane.
void BM_CarUpdateOffTrack(benchmark::State& bench)
{
    Session& s = session();
    AC::UDP::CarUpdate packet = s.lapPositions[60];
    packet.position.x += 50;
    packet.carId = 0;
    s.state.handleCarUpdate(s.connection, packet);
    const std::size_t before = allocations.load();
    std::size_t handled = 0;
    for (auto _ : bench) {
        s.state.handleCarUpdate(s.connection, packet);
        ++handled;
    }
    bench.counters["allocs"] = allocationsPer(before, handled);
}
BENCHMARK(BM_CarUpdateOffTrack);

// A clean lap with sectors and a full trace, every car in turn.
void BM_LapCompleted(benchmark::State& bench, SessionOf sessionOf)
{
    Session& s = sessionOf();
    std::size_t step = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        const AC::UDP::LapCompleted packet = s.prepareLap(step % CARS, 120000 + static_cast<std::uint32_t>(step % 97));
        bench.ResumeTiming();
        s.state.handleLapCompleted(s.connection, packet);
        ++step;
    }
}

// Medians of several runs: the database shares the machine.
BENCHMARK_CAPTURE(BM_LapCompleted, private, &session)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)
    ->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_LapCompleted, durable, &durableSession)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);

// The floor a lap's one commit stands on: a transaction that updates one row.
void BM_OneRowCommit(benchmark::State& bench, SessionOf sessionOf)
{
    Session& s = sessionOf();
    std::int64_t elapsed = 0;
    for (auto _ : bench) {
        DB::Transaction transaction(s.connection);
        DB::Statement("UPDATE `session` SET elapsed_ms=").bind(++elapsed).execute(s.connection);
        transaction.commit();
    }
}

BENCHMARK_CAPTURE(BM_OneRowCommit, private, &session)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)
    ->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_OneRowCommit, durable, &durableSession)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);

// The statements of a lap of car 0 that beats no best time, from two such
// laps in a row (after one more, which is the best when the car has no lap
// yet), ready to be sent again; printed the first time.
Bench::StatementReplay captureLapStatements(Session& s)
{
    Bench::NativeClient admin(*s.database.config());
    const auto connectionId =
        TestSupport::firstRawRow(DB::Statement("SELECT CONNECTION_ID()"), s.connection, 1)->integer(0, false);
    const auto completeLap = [&s] { s.state.handleLapCompleted(s.connection, s.prepareLap(0, 150000)); };
    const auto newestLap = [&admin] {
        return std::stoll(admin.rows("SELECT MAX(stint_lap_id) FROM `stint_lap`").at(0).at(0));
    };
    completeLap();
    const auto first = Bench::statementsSent(admin, connectionId, completeLap);
    const std::int64_t firstLap = newestLap();
    const auto second = Bench::statementsSent(admin, connectionId, completeLap);
    Bench::StatementReplay replay(first, second, firstLap, newestLap());
    static bool shown = false;
    if (!shown) {
        shown = true;
        std::printf("A completed lap sends these statements (the floor sends them again with the next lap's "
                    "values):\n");
        for (std::size_t i = 0; i < replay.size(); ++i) {
            std::printf("  %s\n", replay.shown(i).c_str());
        }
        std::fflush(stdout);
    }
    return replay;
}

// The floor that does a lap's work: every statement the lap's transaction
// sends, sent by a bare client with nothing around them.
void BM_LapStatementsFloor(benchmark::State& bench, SessionOf sessionOf)
{
    Session& s = sessionOf();
    if (!s.lapStatements) {
        s.lapStatements.emplace(captureLapStatements(s));
        s.bareClient.emplace(*s.database.config());
    }
    for (auto _ : bench) {
        s.lapStatements->run(*s.bareClient);
    }
}

BENCHMARK_CAPTURE(BM_LapStatementsFloor, private, &session)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_LapStatementsFloor, durable, &durableSession)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);

// Prints the benchmarks as usual and keeps the median lap times for the summary line.
class LapReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") {
                continue;
            }
            const std::string name = run.benchmark_name();
            const bool onDurable = name.find("/durable") != std::string::npos;
            if (name.rfind("BM_LapCompleted", 0) == 0) {
                (onDurable ? durable : plain) = run.GetAdjustedRealTime();
            } else if (name.rfind("BM_OneRowCommit", 0) == 0) {
                (onDurable ? durableCommit : plainCommit) = run.GetAdjustedRealTime();
            } else if (name.rfind("BM_LapStatementsFloor", 0) == 0) {
                (onDurable ? durableStatements : plainStatements) = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::optional<double> plain;
    std::optional<double> durable;
    std::optional<double> plainCommit;
    std::optional<double> durableCommit;
    std::optional<double> plainStatements;
    std::optional<double> durableStatements;
};

} // namespace

int main(int argc, char** argv)
{
    // The repetitions of all benchmarks take turns in random order, so that a
    // lap and its floors meet the same moments of a shared machine and disk
    // (a later flag on the command line still decides).
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    LapReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.plain && reporter.durable) {
        std::printf("Completed lap (median): %.3f ms on the private server, %.3f ms with durable commits (%.2fx)\n",
                    *reporter.plain, *reporter.durable, *reporter.durable / *reporter.plain);
    }
    if (reporter.plainCommit && reporter.durableCommit) {
        std::printf("One-row commit (a floor): %.3f ms on the private server, %.3f ms with durable commits\n",
                    *reporter.plainCommit, *reporter.durableCommit);
    }
    if (reporter.plainStatements && reporter.durableStatements) {
        std::printf("The lap's statements sent by a bare client (a floor): %.3f ms on the private server, %.3f ms "
                    "with durable commits\n",
                    *reporter.plainStatements, *reporter.durableStatements);
    }
    if (reporter.durable && reporter.durableCommit && reporter.durableStatements) {
        std::printf("Completed lap with durable commits: %.2fx one-row commit, %.2fx its statements sent by a bare "
                    "client\n",
                    *reporter.durable / *reporter.durableCommit, *reporter.durable / *reporter.durableStatements);
    }
    benchmark::Shutdown();
    return 0;
}
