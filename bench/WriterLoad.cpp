// The whole writer under race-server load: the main sequence (UDP thread, poll
// thread, log thread, live leaderboard) against a throwaway database on the
// private test server, fed by the simulated race server's load run: N cars
// sending position updates at R Hz, every car completing a lap every L
// seconds, for D seconds. Reports the datagrams sent, handled and lost, how
// long the writer needed to catch up after the last one, and the CPU time of
// the writer's threads and of the database server.
//
//   VELMORA_DB_DIR=$PWD/build/e2e-release/db taskset -c 0,1 scripts/db start   # then eval its output
//   cmake -S . -B build/e2e-release -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON -DVELMORA_TESTS=OFF
//   cmake --build build/e2e-release --target bench_WriterLoad
//   taskset -c 0,1 build/e2e-release/bench/bench_WriterLoad                # the standard series
//   taskset -c 0,1 build/e2e-release/bench/bench_WriterLoad CARS HZ LAP_S DURATION_S   # one run
//
// A plain program, not a Google Benchmark: each run is one long measurement.
// It stops by itself; a writer that never comes up ends the run after 30 s.

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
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

#include "VelmoraWriter.hpp"
#include "ac/udp/PacketType.hpp"
#include "db/Connection.hpp"
#include "support/ConfigFixture.hpp"
#include "support/FreePort.hpp"
#include "support/QueryText.hpp"
#include "support/SquareTrack.hpp"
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

// The system's count of UDP datagrams dropped because a socket's receive
// buffer was full (loopback traffic of this machine: mostly the writer's).
std::optional<unsigned long long> udpReceiveBufferErrors()
{
    std::ifstream in("/proc/net/snmp");
    std::string names;
    std::string values;
    while (std::getline(in, names) && std::getline(in, values)) {
        if (names.rfind("Udp:", 0) != 0) {
            continue;
        }
        std::istringstream n(names);
        std::istringstream v(values);
        std::string name;
        std::string value;
        while (n >> name && v >> value) {
            if (name == "RcvbufErrors") {
                return std::stoull(value);
            }
        }
    }
    return std::nullopt;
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
    std::optional<unsigned long long> bufferDrops; // by the system, while the run lasted
    long long lapsStored = 0;

    // The first answer only tells the writer that the server is up; it is not counted.
    static constexpr std::uint64_t HANDSHAKE = 1;

    std::uint64_t arrived() const { return counts.received + counts.foreign + HANDSHAKE; }
    std::uint64_t lost() const
    {
        return serverDatagrams > arrived() ? serverDatagrams - arrived() : 0;
    }
};

// A race-server folder for `cars` cars whose plugin talks to the writer's port.
void writeGameFolder(const Velmora::TestSupport::TempDir& dir, std::uint16_t serverPort, std::uint16_t writerPort,
                     int cars)
{
    dir.write("game/cfg/server_cfg.ini", fmt::format("[SERVER]\nNAME=Velmora load\nMAX_CLIENTS={}\n"
                                                     "UDP_PLUGIN_LOCAL_PORT={}\nUDP_PLUGIN_ADDRESS=127.0.0.1:{}\n",
                                                     cars, serverPort, writerPort));
    Velmora::TestSupport::SquareTrack().writeInto(dir.path() / "game", "velmora_square", "");
    dir.write("game/content/cars/velmora_gt/ui/ui_car.json",
              R"({"name": "Velmora GT", "brand": "Velmora", "class": "GT3"})");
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

    VelmoraWriter writer;
    std::string writerError;
    std::thread writerThread([&writer, &writerError, settings = VelmoraWriter::readStartupSettings()] {
        try {
            writer.runMainSequence(settings);
        } catch (const std::exception& e) {
            writerError = e.what();
        }
    });
    struct StopWriter {
        VelmoraWriter& writer;
        std::thread& thread;
        ~StopWriter()
        {
            writer.stop();
            thread.join();
        }
    } stopWriter{writer, writerThread};

    if (!sim.waitForRequest(Velmora::AC::UDP::REALTIMEPOS_INTERVAL, WRITER_START_LIMIT)) {
        throw std::runtime_error("the writer did not come up: " + writerError);
    }

    const double processBefore = cpuSeconds(RUSAGE_SELF);
    const double generatorBefore = cpuSeconds(RUSAGE_THREAD);
    const std::optional<double> databaseBefore = databaseCpuSeconds();
    const auto dropsBefore = udpReceiveBufferErrors();

    figures.sent = LoadRun::run(sim, load);
    const double generator = cpuSeconds(RUSAGE_THREAD) - generatorBefore;

    // Wait until everything sent has been taken in, or nothing moves any more.
    const Clock::time_point loadEnd = Clock::now();
    std::uint64_t lastSeen = 0;
    Clock::time_point lastChange = loadEnd;
    while (Clock::now() - loadEnd < CATCH_UP_LIMIT) {
        Figures now;
        now.counts = writer.linkCounts();
        const std::uint64_t arrived = now.arrived();
        if (arrived >= sim.datagramsSent()) {
            figures.catchUpSeconds = std::chrono::duration<double>(Clock::now() - loadEnd).count();
            break;
        }
        if (arrived != lastSeen) {
            lastSeen = arrived;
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
    if (const auto dropsAfter = udpReceiveBufferErrors(); dropsBefore && dropsAfter) {
        figures.bufferDrops = *dropsAfter - *dropsBefore;
    }
    figures.counts = writer.linkCounts();
    figures.serverDatagrams = sim.datagramsSent();

    Velmora::DB::Connection connection(*db.config());
    figures.lapsStored = std::stoll(Velmora::TestSupport::queryText(connection, "SELECT COUNT(*) FROM `stint_lap`"));
    return figures;
}

void print(const Figures& f)
{
    const double wall = f.sent.seconds + std::max(f.catchUpSeconds, 0.0);
    std::printf("%3d cars %5.0f Hz %4.0f s: sent %7llu (%6.0f/s, %3llu laps), handled %7llu, failed %llu, lost %6llu; "
                "laps stored %3lld; catch-up %s; writer CPU %5.1f s (%5.1f%% of one core)",
                f.load.cars, f.load.rateHz, f.load.durationSeconds,
                static_cast<unsigned long long>(f.serverDatagrams),
                static_cast<double>(f.sent.datagrams) / f.sent.seconds, static_cast<unsigned long long>(f.sent.laps),
                static_cast<unsigned long long>(f.counts.handled), static_cast<unsigned long long>(f.counts.failed),
                static_cast<unsigned long long>(f.lost()), f.lapsStored,
                f.catchUpSeconds < 0 ? "never" : fmt::format("{:.3f} s", f.catchUpSeconds).c_str(), f.writerCpu,
                100.0 * f.writerCpu / wall);
    if (f.databaseCpu) {
        std::printf("; database CPU %5.1f s (%5.1f%%)", *f.databaseCpu, 100.0 * *f.databaseCpu / wall);
    }
    if (f.bufferDrops) {
        std::printf("; receive-buffer drops %llu", *f.bufferDrops);
    }
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    spdlog::set_level(spdlog::level::err);
    std::vector<LoadRun::Options> runs;
    if (argc == 5) {
        runs.push_back({std::atoi(argv[1]), std::atof(argv[2]), std::atof(argv[3]), std::atof(argv[4])});
    } else if (argc == 1) {
        // The target load for a full grid, then faster updates until something is lost.
        runs = {{64, 20.0, 60.0, 60.0}, {64, 40.0, 60.0, 20.0}, {64, 60.0, 60.0, 20.0},
                {64, 80.0, 60.0, 20.0}, {64, 160.0, 60.0, 20.0}};
    } else {
        std::printf("Usage: bench_WriterLoad [CARS HZ LAP_SECONDS DURATION_SECONDS]\n");
        return 1;
    }
    try {
        double bestRate = 0.0;
        for (const LoadRun::Options& load : runs) {
            const Figures figures = runOnce(load);
            print(figures);
            if (figures.lost() == 0 && figures.counts.failed == 0) {
                bestRate = std::max(bestRate, load.rateHz);
            }
        }
        std::printf("highest update rate with nothing lost: %.0f Hz per car\n", bestRate);
        return 0;
    } catch (const std::exception& e) {
        std::printf("bench_WriterLoad: %s\n", e.what());
        return 1;
    }
}
