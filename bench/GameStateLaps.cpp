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
// server: one commit of a one-row update, and the lap's own rows (lap with its
// finishing time, telemetry, stint, session) in one transaction written the
// simplest way, plain statements with nothing around them. The summary gives
// the lap's ratio to both.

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

#include "support/GameStateProbe.hpp"
#include "ac/udp/CarUpdate.hpp"
#include "ac/udp/LapCompleted.hpp"
#include "db/Connection.hpp"
#include "db/Statement.hpp"
#include "db/Transaction.hpp"
#include "support/GameTree.hpp"
#include "support/PrivateDatabaseServer.hpp"
#include "support/RunningSession.hpp"
#include "support/SquareTrack.hpp"
#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"
#include "trackmap/TrackMap.hpp"
#include "util/Util.hpp"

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
        const std::size_t car = step % CARS;
        s.fillTelemetry(car);
        s.state.handleLogSectorTime(static_cast<std::uint8_t>(car), 0, 30000);
        s.state.handleLogSectorTime(static_cast<std::uint8_t>(car), 1, 40000);
        AC::UDP::LapCompleted packet;
        packet.carId = static_cast<std::uint8_t>(car);
        packet.lapTime = 120000 + static_cast<std::uint32_t>(step % 97);
        packet.gripLevel = 0.98f;
        packet.cars.resize(CARS);
        for (std::size_t i = 0; i < CARS; ++i) {
            packet.cars[i].carId = static_cast<std::uint8_t>(i);
        }
        packet.carCount = static_cast<std::uint8_t>(CARS);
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

// The floor that does a lap's work: its rows in one transaction, the simplest
// way (one plain statement each, the same values, the same trace).
void BM_LapRowsFloor(benchmark::State& bench, SessionOf sessionOf)
{
    Session& s = sessionOf();
    std::size_t step = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        const std::size_t car = step % CARS;
        s.fillTelemetry(car);
        const AC::GameState::UserState& slot = s.state.userStates[car];
        const std::string trace(slot.telemetry.telemetry.begin(), slot.telemetry.telemetry.end());
        const auto lapTime = static_cast<std::int64_t>(120000 + step % 97);
        bench.ResumeTiming();
        DB::Transaction transaction(s.connection);
        DB::Statement insertLap("INSERT INTO `stint_lap` (stint_id, sector_1, sector_2, sector_3, grip, tyre, time, "
                                "cuts, crashes, car_crashes, max_speed, avg_speed, finished_at) VALUES (");
        insertLap.bind(slot.stint.session_stint_id).append(", ").bind(std::int64_t{30000}).append(", ");
        insertLap.bind(std::int64_t{40000}).append(", ").bind(lapTime - 70000).append(", ").bind(0.98);
        insertLap.append(", ").bind(std::string("SM")).append(", ").bind(lapTime).append(", 0, 0, 0, ");
        insertLap.bind(std::int64_t{199}).append(", ").bind(std::int64_t{48}).append(", ");
        insertLap.bind(Util::currentSqlTimestamp()).append(")").execute(s.connection);
        const std::int64_t lapId = s.connection.lastInsertId();
        DB::Statement("INSERT INTO `lap_telemetry` (lap_id, telemetry) VALUES (").bind(lapId).append(", ")
            .bind(DB::Blob{trace}).append(")").execute(s.connection);
        DB::Statement("UPDATE `session_stint` SET laps = laps + 1, valid_laps = valid_laps + 1, best_lap_id = ")
            .bind(lapId).append(" WHERE session_stint_id = ").bind(slot.stint.session_stint_id).execute(s.connection);
        DB::Statement("UPDATE `session` SET current_grip = ").bind(0.98).append(", last_activity = ")
            .bind(Util::currentSqlTimestamp()).append(" WHERE session_id = ").bind(s.state.currentSession->session_id)
            .execute(s.connection);
        transaction.commit();
        ++step;
    }
}

BENCHMARK_CAPTURE(BM_LapRowsFloor, private, &session)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)
    ->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_LapRowsFloor, durable, &durableSession)->Unit(benchmark::kMillisecond)->UseRealTime()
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
            } else if (name.rfind("BM_LapRowsFloor", 0) == 0) {
                (onDurable ? durableRows : plainRows) = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::optional<double> plain;
    std::optional<double> durable;
    std::optional<double> plainCommit;
    std::optional<double> durableCommit;
    std::optional<double> plainRows;
    std::optional<double> durableRows;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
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
    if (reporter.plainRows && reporter.durableRows) {
        std::printf("The lap's rows written the simplest way (a floor): %.3f ms on the private server, %.3f ms with "
                    "durable commits\n",
                    *reporter.plainRows, *reporter.durableRows);
    }
    if (reporter.durable && reporter.durableCommit && reporter.durableRows) {
        std::printf("Completed lap with durable commits: %.2fx one-row commit, %.2fx its rows written the simplest "
                    "way\n",
                    *reporter.durable / *reporter.durableCommit, *reporter.durable / *reporter.durableRows);
    }
    benchmark::Shutdown();
    return 0;
}
