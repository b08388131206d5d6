// The whole writer under race-server load: the main sequence (UDP thread,
// handling thread, poll thread, live leaderboard) against a throwaway database
// on the private test server, fed by the simulated race server's load run: N
// cars sending position updates at R Hz, every car completing a lap every L
// seconds, for D seconds. Reports the datagrams sent, handled and lost (the
// writer's own socket drops, from its line in /proc/net/udp, and what its
// queue refused), the deepest the datagram queue got, how long the writer
// needed to catch up after the last datagram, the CPU time of the writer's
// threads and of the database server, and the process's peak memory.
//
//   VELMORA_DB_DIR=$PWD/build/e2e-release/db taskset -c 0,1 scripts/db start   # then eval its output
//   cmake -S . -B build/e2e-release -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON -DVELMORA_TESTS=OFF
//   cmake --build build/e2e-release --target bench_WriterLoad
//   taskset -c 0,1 build/e2e-release/bench/bench_WriterLoad                # search the highest rate, 64 cars
//   taskset -c 0,1 build/e2e-release/bench/bench_WriterLoad CARS HZ LAP_S DURATION_S   # one run
//
// A plain program, not a Google Benchmark: each run is one long measurement.
// It stops by itself; a writer that never comes up ends the run after 30 s.

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "InProcessWriter.hpp"
#include "VelmoraWriter.hpp"
#include "ac/udp/PacketType.hpp"
#include "db/Connection.hpp"
#include "support/ConfigFixture.hpp"
#include "support/FreePort.hpp"
#include "support/QueryText.hpp"
#include "support/RaceServerFolder.hpp"
#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"
#include "support/simserver/LoadRun.hpp"
#include "support/simserver/SimServer.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Velmora::AC::VelmoraWriter;
using Velmora::TestSupport::LoadRun;
using Velmora::TestSupport::SimServer;

constexpr auto WRITER_START_LIMIT = std::chrono::seconds(30);
// How long the writer may take to take in what is already on its socket.
constexpr auto CATCH_UP_LIMIT = std::chrono::seconds(30);
constexpr auto QUIET_FOR = std::chrono::seconds(2);

double seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double cpuSeconds(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// User and system time of another process (the database server), if it can be read.
std::optional<double> processCpuSeconds(const std::string& pidFile)
{
    std::ifstream pidIn(pidFile);
    long pid = 0;
    if (!(pidIn >> pid)) {
        return std::nullopt;
    }
    std::ifstream statIn("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(statIn, stat);
    const std::size_t afterName = stat.rfind(')');
    if (afterName == std::string::npos) {
        return std::nullopt;
    }
    // Fields after the name: state is field 3, utime 14 and stime 15.
    std::istringstream fields(stat.substr(afterName + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14) {
            utime = std::stoull(field);
        } else if (number == 15) {
            stime = std::stoull(field);
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Datagrams the system dropped for the UDP socket bound to `port` on
// loopback (the drops column of its line in /proc/net/udp): the writer's own
// socket, whatever other programs on the machine lose.
std::optional<unsigned long long> socketDrops(std::uint16_t port)
{
    std::ifstream in("/proc/net/udp");
    std::string line;
    std::getline(in, line); // header
    const std::string local = fmt::format("0100007F:{:04X}", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string address;
        fields >> slot >> address;
        if (address != local) {
            continue;
        }
        std::string field;
        std::string last;
        while (fields >> field) {
            last = field;
        }
        return std::stoull(last);
    }
    return std::nullopt;
}

// The process's peak resident memory in KiB (VmHWM).
long peakMemoryKiB()
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

std::optional<double> databaseCpuSeconds()
{
    const char* dir = std::getenv("VELMORA_DB_DIR");
    return dir ? processCpuSeconds(std::string(dir) + "/mysqld.pid") : std::nullopt;
}

struct Figures {
    LoadRun::Options load;
    LoadRun::Result sent;
    std::uint64_t serverDatagrams = 0; // all the simulated server sent, request answers included
    VelmoraWriter::LinkCounts counts;
    double catchUpSeconds = -1.0;      // after the last datagram; -1: never caught up
    double writerCpu = 0.0;            // seconds, over the run and the catch-up
    std::optional<double> databaseCpu;
    std::optional<unsigned long long> socketDrops; // by the system, on the writer's socket
    long peakMemoryKiB = 0;                        // of the whole process, load generator included
    long long lapsStored = 0;

    // The first answer only tells the writer that the server is up; it is not counted.
    static constexpr std::uint64_t HANDSHAKE = 1;

    std::uint64_t arrived() const { return counts.received + counts.foreign + HANDSHAKE; }
    // Sent and never handled: dropped by the system, refused by the queue or still waiting.
    std::uint64_t lost() const
    {
        const std::uint64_t done = counts.handled + counts.failed + counts.foreign + HANDSHAKE;
        return serverDatagrams > done ? serverDatagrams - done : 0;
    }
    bool clean() const { return lost() == 0 && counts.failed == 0 && socketDrops.value_or(0) == 0; }
};

// A race-server folder for `cars` cars whose plugin talks to the writer's port.
void writeGameFolder(const Velmora::TestSupport::TempDir& dir, std::uint16_t serverPort, std::uint16_t writerPort,
                     int cars)
{
    Velmora::TestSupport::writeRaceServerFolder(dir, "Velmora load", cars, serverPort, writerPort, "velmora_square");
    for (const char* image : {"tracks/velmora_square/ui/outline.png", "tracks/velmora_square/ui/preview.png",
                              "cars/velmora_gt/ui/badge.png"}) {
        dir.write(fs::path("game/content") / image, "image");
    }
}

Figures runOnce(const LoadRun::Options& load)
{
    Figures figures;
    figures.load = load;

    Velmora::TestSupport::TempDir dir;
    Velmora::TestSupport::TestDatabase db;
    const std::uint16_t writerPort = Velmora::TestSupport::freePort(SOCK_DGRAM);
    SimServer::Options simOptions;
    simOptions.writerPort = writerPort;
    SimServer sim(simOptions);
    writeGameFolder(dir, sim.port(), writerPort, load.cars);
    const Velmora::TestSupport::ScopedConfig config(
        "game.path = " + Velmora::TestSupport::tomlString((dir.path() / "game").string()) +
        "\napp.server.cache.path = " + Velmora::TestSupport::tomlString((dir.path() / "cache").string()) +
        // No session log here: sectors and tyres would come as ACSM packets.
        "\nac.server.host = \"127.0.0.1\"\nac.server.event.name = \"Velmora load\"\nac.server.udp.use.acsm.udp = true\n"
        "writer.http.host = \"127.0.0.1\"\nwriter.http.port = " +
        std::to_string(Velmora::TestSupport::freePort(SOCK_STREAM)) + "\n" + db.configToml());

    Velmora::Bench::InProcessWriter running;
    VelmoraWriter& writer = running.writer();
    if (!sim.waitForRequest(Velmora::AC::UDP::REALTIMEPOS_INTERVAL, WRITER_START_LIMIT)) {
        throw std::runtime_error("the writer did not come up: " + running.error());
    }

    const double processBefore = cpuSeconds(RUSAGE_SELF);
    const double generatorBefore = cpuSeconds(RUSAGE_THREAD);
    const std::optional<double> databaseBefore = databaseCpuSeconds();

    figures.sent = LoadRun::run(sim, load);
    const double generator = cpuSeconds(RUSAGE_THREAD) - generatorBefore;

    // Wait until everything sent has been taken in and handled, or nothing moves any more.
    const Clock::time_point loadEnd = Clock::now();
    std::uint64_t lastSeen = 0;
    Clock::time_point lastChange = loadEnd;
    while (Clock::now() - loadEnd < CATCH_UP_LIMIT) {
        Figures now;
        now.counts = writer.linkCounts();
        now.serverDatagrams = sim.datagramsSent();
        if (now.lost() == 0) {
            figures.catchUpSeconds = std::chrono::duration<double>(Clock::now() - loadEnd).count();
            break;
        }
        const std::uint64_t progress = now.arrived() + now.counts.handled + now.counts.failed;
        if (progress != lastSeen) {
            lastSeen = progress;
            lastChange = Clock::now();
        } else if (Clock::now() - lastChange > QUIET_FOR) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The writer's threads: the whole process less the load generator (this thread).
    figures.writerCpu = cpuSeconds(RUSAGE_SELF) - processBefore - generator;
    if (const auto databaseAfter = databaseCpuSeconds(); databaseBefore && databaseAfter) {
        figures.databaseCpu = *databaseAfter - *databaseBefore;
    }
    figures.socketDrops = socketDrops(writerPort);
    figures.peakMemoryKiB = peakMemoryKiB();
    figures.counts = writer.linkCounts();
    figures.serverDatagrams = sim.datagramsSent();

    Velmora::DB::Connection connection(*db.config());
    figures.lapsStored = std::stoll(Velmora::TestSupport::queryText(connection, "SELECT COUNT(*) FROM `stint_lap`"));
    return figures;
}

void print(const Figures& f)
{
    const double wall = f.sent.seconds + std::max(f.catchUpSeconds, 0.0);
    std::printf("%3d cars %5.0f Hz %4.0f s: sent %7llu (%6.0f/s, %3llu laps), handled %7llu, failed %llu, lost %6llu "
                "(socket drops %s, queue refused %llu); laps stored %3lld; deepest queue %llu; catch-up %s; "
                "writer CPU %5.1f s (%5.1f%% of one core)",
                f.load.cars, f.load.rateHz, f.load.durationSeconds,
                static_cast<unsigned long long>(f.serverDatagrams),
                static_cast<double>(f.sent.datagrams) / f.sent.seconds, static_cast<unsigned long long>(f.sent.laps),
                static_cast<unsigned long long>(f.counts.handled), static_cast<unsigned long long>(f.counts.failed),
                static_cast<unsigned long long>(f.lost()),
                f.socketDrops ? std::to_string(*f.socketDrops).c_str() : "?",
                static_cast<unsigned long long>(f.counts.dropped), f.lapsStored,
                static_cast<unsigned long long>(f.counts.largestQueued),
                f.catchUpSeconds < 0 ? "never" : fmt::format("{:.3f} s", f.catchUpSeconds).c_str(), f.writerCpu,
                100.0 * f.writerCpu / wall);
    if (f.databaseCpu) {
        std::printf("; database CPU %5.1f s (%5.1f%%)", *f.databaseCpu, 100.0 * *f.databaseCpu / wall);
    }
    std::printf("; peak memory %ld MiB\n", f.peakMemoryKiB / 1024);
    std::fflush(stdout);
}

// Doubles the rate until something is lost, then halves the gap between the
// last clean rate and the first lossy one a few times.
double searchHighestCleanRate(const LoadRun::Options& base)
{
    constexpr double FIRST_RATE = 20.0;
    constexpr double HIGHEST_RATE = 5120.0;
    constexpr int REFINEMENTS = 3;
    double clean = 0.0;
    double lossy = 0.0;
    for (double rate = FIRST_RATE; rate <= HIGHEST_RATE; rate *= 2) {
        LoadRun::Options load = base;
        load.rateHz = rate;
        const Figures figures = runOnce(load);
        print(figures);
        if (!figures.clean()) {
            lossy = rate;
            break;
        }
        clean = rate;
    }
    for (int i = 0; i < REFINEMENTS && lossy > 0.0 && clean > 0.0; ++i) {
        LoadRun::Options load = base;
        load.rateHz = std::round((clean + lossy) / 2.0);
        const Figures figures = runOnce(load);
        print(figures);
        (figures.clean() ? clean : lossy) = load.rateHz;
    }
    return clean;
}

} // namespace

int main(int argc, char** argv)
{
    spdlog::set_level(spdlog::level::err);
    try {
        if (argc == 5) {
            const LoadRun::Options load{std::atoi(argv[1]), std::atof(argv[2]), std::atof(argv[3]),
                                        std::atof(argv[4])};
            const Figures figures = runOnce(load);
            print(figures);
            return figures.clean() ? 0 : 2;
        }
        if (argc != 1) {
            std::printf("Usage: bench_WriterLoad [CARS HZ LAP_SECONDS DURATION_SECONDS]\n");
            return 1;
        }
        // A full grid: the highest update rate per car with nothing lost.
        const double rate = searchHighestCleanRate({64, 20.0, 60.0, 10.0});
        std::printf("highest update rate with nothing lost: %.0f Hz per car (64 cars)\n", rate);
        return 0;
    } catch (const std::exception& e) {
        std::printf("bench_WriterLoad: %s\n", e.what());
        return 1;
    }
}
