// Two faults a league meets, each on a database server of the run's own that
// syncs every commit to disk (as MariaDB does by default), with the simulated
// race server driving 24 cars:
//
//   bench_WriterFaults kills [N]     the database's own KILL CONNECTION aimed
//       at the writer's COMMITs, N times (default 50), while laps come in.
//   bench_WriterFaults outage [S]    the database paused for S seconds
//       (default 15) while the race goes on, then SIGTERM to the built
//       VelmoraWriter; the database comes back 5 s later, within the drain
//       time (30 s): what was queued must all be written.
//
// Each reports laps sent, stored, lost and doubled, the stints whose lap
// counter differs from their rows and doubled best-lap entries (goal: all 0).
// A car's n-th lap is n ms longer than its first (the load run makes it so),
// so every lap is one (stint, time) pair.
//
//   cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON -DVELMORA_TESTS=OFF
//   cmake --build build/release --target bench_WriterFaults VelmoraWriter
//   build/release/bench/bench_WriterFaults kills 50
//   build/release/bench/bench_WriterFaults outage 15
//
// A plain program, not a Google Benchmark; it stops by itself.

#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "InProcessWriter.hpp"
#include "ac/udp/PacketType.hpp"
#include "db/Connection.hpp"
#include "db/Statement.hpp"
#include "support/ChildProcess.hpp"
#include "support/ConfigFixture.hpp"
#include "support/FreePort.hpp"
#include "support/PositionalReading.hpp"
#include "support/PrivateDatabaseServer.hpp"
#include "support/QueryText.hpp"
#include "support/RaceServerFolder.hpp"
#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"
#include "support/simserver/LoadRun.hpp"
#include "support/simserver/SimServer.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Velmora::TestSupport::LoadRun;
using Velmora::TestSupport::SimServer;
using Velmora::TestSupport::TempDir;
using Velmora::TestSupport::tomlString;

constexpr int CARS = 24;
constexpr auto START_LIMIT = 60s;
constexpr auto SETTLE_LIMIT = 120s;
constexpr auto KILL_SPACING = 500ms;

// The writer's configuration for a race-server folder in `dir` and the database `db`.
std::string writerConfig(const TempDir& dir, const Velmora::TestSupport::TestDatabase& db, const std::string& extra)
{
    return "game.path = " + tomlString((dir.path() / "game").string()) + "\napp.server.cache.path = " +
           tomlString((dir.path() / "cache").string()) +
           "\nac.server.host = \"127.0.0.1\"\nac.server.event.name = \"Velmora faults\"\n"
           "ac.server.udp.use.acsm.udp = true\nwriter.http.host = \"127.0.0.1\"\nwriter.http.port = " +
           std::to_string(Velmora::TestSupport::freePort(SOCK_STREAM)) + "\n" + extra + db.configToml();
}

struct Outcome {
    unsigned long long sent = 0;
    long long stored = 0;
    long long distinct = 0;
    long long stintMismatches = 0;
    long long doubledBestLaps = 0;
};

long long number(Velmora::DB::Connection& connection, const std::string& sql)
{
    return std::stoll(Velmora::TestSupport::queryText(connection, sql));
}

Outcome outcomeOf(const Velmora::TestSupport::TestDatabase& db, unsigned long long sent)
{
    Velmora::DB::Connection connection(*db.config());
    Outcome o;
    o.sent = sent;
    o.stored = number(connection, "SELECT COUNT(*) FROM `stint_lap`");
    o.distinct = number(connection, "SELECT COUNT(DISTINCT stint_id, time) FROM `stint_lap`");
    o.stintMismatches = number(connection, "SELECT COUNT(*) FROM `session_stint` s WHERE s.laps <> (SELECT "
                                           "COUNT(*) FROM `stint_lap` l WHERE l.stint_id = s.session_stint_id)");
    o.doubledBestLaps =
        number(connection, "SELECT COUNT(*) - COUNT(DISTINCT detail) FROM `session_feed` WHERE type IN (4, 5)");
    return o;
}

void print(const char* what, const Outcome& o)
{
    const long long lost = static_cast<long long>(o.sent) - o.distinct;
    std::printf("%s: laps sent %llu, stored %lld, lost %lld, doubled %lld; stints whose counter differs from their "
                "rows %lld; doubled best-lap entries %lld\n",
                what, o.sent, o.stored, lost, o.stored - o.distinct, o.stintMismatches, o.doubledBestLaps);
    std::fflush(stdout);
}

// Waits until the database holds `sent` distinct laps or nothing changes for a while.
void waitForLaps(const Velmora::TestSupport::TestDatabase& db, unsigned long long sent)
{
    Velmora::DB::Connection connection(*db.config());
    long long last = -1;
    auto lastChange = Clock::now();
    const auto limit = Clock::now() + SETTLE_LIMIT;
    while (Clock::now() < limit) {
        const long long now = number(connection, "SELECT COUNT(*) FROM `stint_lap`");
        if (now >= static_cast<long long>(sent)) {
            std::this_thread::sleep_for(1s); // a doubled lap may still come in
            return;
        }
        if (now != last) {
            last = now;
            lastChange = Clock::now();
        } else if (Clock::now() - lastChange > 10s) {
            return;
        }
        std::this_thread::sleep_for(100ms);
    }
}

// The writer's log lines at info and above, kept in memory for counting.
class KeptLog {
public:
    KeptLog() : previous_(spdlog::default_logger())
    {
        auto logger = std::make_shared<spdlog::logger>("kept", std::make_shared<spdlog::sinks::ostream_sink_mt>(text_));
        logger->set_level(spdlog::level::info);
        spdlog::set_default_logger(logger);
    }
    ~KeptLog() { spdlog::set_default_logger(previous_); }
    std::size_t count(const std::string& part) const
    {
        const std::string all = text_.str();
        std::size_t n = 0;
        for (std::size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) {
            ++n;
        }
        return n;
    }

private:
    std::shared_ptr<spdlog::logger> previous_;
    std::ostringstream text_;
};

// Kills the writer's connections while they commit, `wanted` times.
class CommitKiller {
public:
    CommitKiller(const Velmora::DB::ConnectionConfig& settings, int wanted)
        : connection_(settings), wanted_(wanted), thread_([this] { run(); })
    {
    }
    ~CommitKiller()
    {
        stop_ = true;
        thread_.join();
    }
    int kills() const { return kills_; }
    bool done() const { return kills_ >= wanted_; }

private:
    void run()
    {
        const Velmora::DB::Statement committing(
            "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO = 'COMMIT' AND ID <> CONNECTION_ID()");
        std::set<std::string> killed;
        while (!stop_ && kills_ < wanted_) {
            for (const auto& row : Velmora::TestSupport::rawRows(committing, connection_, 1)) {
                const std::string id = row.text(0, false);
                if (!killed.insert(id).second) {
                    continue; // still finishing after its kill
                }
                try {
                    connection_.executeRaw("KILL CONNECTION " + id);
                    ++kills_;
                    // Spread over the race, so laps keep coming between them.
                    std::this_thread::sleep_for(KILL_SPACING);
                } catch (const std::exception&) {
                    // It ended before the kill reached it.
                }
            }
        }
    }

    Velmora::DB::Connection connection_;
    const int wanted_;
    std::atomic<int> kills_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A durable database server of the run's own with the schema loaded, the
// simulated race server and a race-server folder for CARS cars.
struct Rig {
    Rig()
    {
        Velmora::TestSupport::writeRaceServerFolder(dir, "Velmora faults", CARS, sim.port(), writerPort,
                                                    "velmora_square");
    }

    static SimServer::Options simOptions(std::uint16_t writerPort)
    {
        SimServer::Options options;
        options.writerPort = writerPort;
        return options;
    }

    TempDir dir;
    Velmora::TestSupport::PrivateDatabaseServer server{dir.path() / "db", true};
    Velmora::TestSupport::TestDatabase db{server.settings(), true};
    std::uint16_t writerPort = Velmora::TestSupport::freePort(SOCK_DGRAM);
    SimServer sim{simOptions(writerPort)};
};

int runKills(int wanted)
{
    Rig rig;
    TempDir& dir = rig.dir;
    Velmora::TestSupport::TestDatabase& db = rig.db;
    SimServer& sim = rig.sim;
    const Velmora::TestSupport::ScopedConfig config(writerConfig(dir, db, ""));
    const KeptLog log;

    const Velmora::Bench::InProcessWriter writer;
    if (!sim.waitForRequest(Velmora::AC::UDP::REALTIMEPOS_INTERVAL, START_LIMIT)) {
        throw std::runtime_error("the writer did not come up: " + writer.error());
    }

    // A lap every second per car: 24 commits a second to aim at.
    std::atomic<bool> stopLoad = false;
    LoadRun::Result sent;
    std::thread load([&] { sent = LoadRun::run(sim, {CARS, 10.0, 1.0, 600.0}, &stopLoad); });
    const auto started = Clock::now();
    {
        CommitKiller killer(*db.config(), wanted);
        while (!killer.done() && Clock::now() - started < 300s) {
            std::this_thread::sleep_for(50ms);
        }
        std::printf("%d connection kills aimed at COMMIT in %.0f s\n", killer.kills(),
                    std::chrono::duration<double>(Clock::now() - started).count());
    }
    stopLoad = true;
    load.join();
    waitForLaps(db, sent.laps);
    const Outcome outcome = outcomeOf(db, sent.laps);
    print("kills", outcome);
    std::printf("commits cut off: %zu had landed (not run again), %zu had not (run again); %zu reconnections\n",
                log.count("had landed: not run again"), log.count("had not landed: running it again"),
                log.count("Reconnected to the database"));
    return outcome.distinct == static_cast<long long>(outcome.sent) && outcome.stored == outcome.distinct &&
                   outcome.stintMismatches == 0 && outcome.doubledBestLaps == 0
               ? 0
               : 2;
}

int runOutage(int outageSeconds)
{
    Rig rig;
    TempDir& dir = rig.dir;
    Velmora::TestSupport::TestDatabase& db = rig.db;
    SimServer& sim = rig.sim;
    dir.write("config.toml", writerConfig(dir, db, "log.target = \"console\"\n"
                                                   "writer.shutdown.drain.timeout.ms = 30000\n"));
    Velmora::TestSupport::ChildProcess writer(VELMORA_WRITER_BINARY, {"config.toml"}, dir.path(),
                                              dir.path() / "writer.out");
    if (!sim.waitForRequest(Velmora::AC::UDP::REALTIMEPOS_INTERVAL, START_LIMIT)) {
        throw std::runtime_error("the writer did not come up:\n" + writer.output());
    }

    std::atomic<bool> stopLoad = false;
    LoadRun::Result sent;
    std::thread load([&] { sent = LoadRun::run(sim, {CARS, 10.0, 5.0, 600.0}, &stopLoad); });
    std::this_thread::sleep_for(5s);
    rig.server.pause();
    std::printf("database paused for %d s while the race goes on\n", outageSeconds);
    std::this_thread::sleep_for(std::chrono::seconds(outageSeconds));
    stopLoad = true;
    load.join();
    std::this_thread::sleep_for(200ms);
    ::kill(writer.pid(), SIGTERM);
    std::printf("SIGTERM sent after %llu laps; the database comes back in 5 s\n",
                static_cast<unsigned long long>(sent.laps));
    std::this_thread::sleep_for(5s);
    rig.server.resume();
    const std::optional<int> status = writer.waitExit(std::chrono::seconds(60));
    std::printf("the writer %s\n", status ? ("exited with status " + std::to_string(*status)).c_str()
                                          : "ended without an exit status (killed by the signal, or still running "
                                            "after 60 s)");
    const Outcome outcome = outcomeOf(db, sent.laps);
    print("outage", outcome);
    const std::string output = writer.output();
    for (const char* line : {"Stopping: no more datagrams are received", "could not be written",
                             "Race-server link: received"}) {
        for (std::size_t at = output.find(line); at != std::string::npos; at = output.find(line, at + 1)) {
            const std::size_t from = output.rfind('\n', at) + 1;
            std::printf("  %s\n", output.substr(from, output.find('\n', at) - from).c_str());
        }
    }
    return status == 0 && outcome.distinct == static_cast<long long>(outcome.sent) &&
                   outcome.stored == outcome.distinct && outcome.stintMismatches == 0
               ? 0
               : 2;
}

} // namespace

int main(int argc, char** argv)
{
    spdlog::set_level(spdlog::level::err);
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "kills" && argc <= 3) {
            return runKills(argc == 3 ? std::atoi(argv[2]) : 50);
        }
        if (mode == "outage" && argc <= 3) {
            return runOutage(argc == 3 ? std::atoi(argv[2]) : 15);
        }
        std::printf("Usage: bench_WriterFaults kills [N] | outage [SECONDS]\n");
        return 1;
    } catch (const std::exception& e) {
        std::printf("bench_WriterFaults: %s\n", e.what());
        return 1;
    }
}
