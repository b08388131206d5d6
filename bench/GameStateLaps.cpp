// Game-state cost of the two reports every running session is made of: a car
// position update (for every car several times a second) and a completed lap
// with its database writes (lap row, finishing time, telemetry blob, stint,
// session). 24 drivers on the generated square track, a throwaway database on
// the private test server:
//
//   eval "$(VELMORA_DB_DIR=$PWD/build/db scripts/db start)"
//   cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON -DVELMORA_TESTS=OFF
//   cmake --build build/release --target bench_GameStateLaps && build/release/bench/bench_GameStateLaps
//
// "allocs" counts heap allocations per handled report; a car update should make none.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <spdlog/spdlog.h>

#include "support/GameStateProbe.hpp"
#include "ac/udp/CarUpdate.hpp"
#include "ac/udp/LapCompleted.hpp"
#include "db/Connection.hpp"
#include "support/GameTree.hpp"
#include "support/RunningSession.hpp"
#include "support/SquareTrack.hpp"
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

    Session()
    {
        spdlog::set_level(spdlog::level::warn);
        {
            TestSupport::GameTree tree;
            const TestSupport::SquareTrack layout;
            layout.writeInto(tree.game(), "square", "");
            state.trackMap = TrackMap("square", "", false);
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
    static Session s;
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
void BM_LapCompleted(benchmark::State& bench)
{
    Session& s = session();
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
BENCHMARK(BM_LapCompleted)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
