// velmora_simserver: a simulated race server on loopback for demonstrations
// and load runs against VelmoraWriter. See --help.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ac/udp/PacketType.hpp"
#include "support/simserver/DemoSession.hpp"
#include "support/simserver/LoadRun.hpp"
#include "support/simserver/SimServer.hpp"

namespace {

using namespace Velmora::TestSupport;
namespace UDP = Velmora::AC::UDP;

// Printed by -h and --help; the ranges listed match the checks in parse, for example --drivers 1
// to 24 and --cars 1 to 255.
const char* const USAGE = R"(Usage: velmora_simserver --writer HOST:PORT [options]

A simulated Assetto Corsa race server speaking the UDP plugin protocol. It
answers the writer's car-info and session-info requests and replays a demo
session: drivers join, drive laps of a square loop with car updates and sector
times, chat, collide, change tyres, leave, and the session ends. With --load it
sends steady traffic instead and reports how many datagrams went out.

Options:
  --writer HOST:PORT  where VelmoraWriter listens (server_cfg.ini UDP_PLUGIN_ADDRESS);
                      required
  --host ADDR         IPv4 address to bind (default 127.0.0.1)
  --port N            UDP port to bind, the writer's ac.server.udp.port
                      (server_cfg.ini UDP_PLUGIN_LOCAL_PORT); 0 picks a free one
                      (default 0); the bound port is printed
  --game DIR          game folder: also write session-log lines (sector times,
                      tyre changes) to DIR/logs/session/
  --no-acsm           send no ACSM sector/tyre packets (150, 151); use with --game
  --session TYPE      practice, qualify or race (default practice)
  --track NAME        the track folder the session runs on (default velmora_square;
                      the game folder must hold content/tracks/NAME)
  --drivers N         drivers in the demo, 1 to 24 (default 3)
  --first-driver N    number the demo's drivers (names, GUIDs) from N (default 0),
                      so that servers of one league each get their own field
  --shared-drivers N  but seat drivers 0 to N-1 in the first N cars (default 0):
                      drivers that every server of a league has
  --laps N            laps per driver (default 3)
  --lap-time S        lap time of the first driver in seconds (default 60)
  --lap-step MS       report a driver's lap n (from 0) n * MS milliseconds slower
                      (default 0), so that each lap has a time of its own
  --chequered         in a race, each car's last lap carries the chequered flag
                      (the car is reported finished), as a race server sends it
  --lap-log FILE      after the demo, write every lap sent to FILE, one line each:
                      the driver's GUID, a tab, the lap time in ms
  --rate HZ           car updates per car and second (default 2)
  --duration S        driving time in seconds: demo laps are fitted to it
                      (overrides --laps); in --load mode the run time (default 10)
  --speed X           replay the demo X times faster (default 1); lap and
                      sector times in the packets stay as driven
  --wait S            wait up to S seconds for the writer's real-time interval
                      request before starting (default 60; 0 starts at once)
  --start-at T        then wait until Unix time T (seconds, may have a fraction)
                      before the replay starts: servers given the same T start
                      their sessions together
  --linger S          keep answering requests S seconds after the end (default 3)
  --load              load mode: --cars N at --rate HZ, a lap every --lap-time S,
                      for --duration S
  --cars N            cars in load mode, 1 to 255 (default 20)
  -h, --help          this text

Exit status: 0 done, 1 bad arguments or no writer, 2 the replay failed.
)";

// Holds the parsed command line with the defaults --help lists; sessionType 1 is practice, as in
// parse's table, and an empty writerHost means --writer was not given.
struct Arguments {
    std::string writerHost;
    std::uint16_t writerPort = 0;
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    std::string game;
    bool acsm = true;
    std::uint8_t sessionType = 1;
    std::string track = "velmora_square";
    int drivers = 3;
    int firstDriver = 0;
    int sharedDrivers = 0;
    int lapStepMs = 0;
    bool chequeredFlag = false;
    std::optional<double> startAt;
    std::string lapLog;
    int laps = 3;
    double lapSeconds = 60.0;
    double rateHz = 2.0;
    std::optional<double> duration;
    double speed = 1.0;
    double waitSeconds = 60.0;
    double lingerSeconds = 3.0;
    bool load = false;
    int cars = 20;
};

// Exits with status 1 at once, without unwinding, so parse needs no error path of its own.
[[noreturn]] void usageError(const std::string& message)
{
    std::cerr << "velmora_simserver: " << message << "\nTry --help.\n";
    std::exit(1);
}

// Accepts only text that parses in full as a finite number of 0 or more: "2.5" gives 2.5, while
// "5s", "-1", "inf" and "" all end in usageError, with stod's exception on "" caught here.
double number(const std::string& option, const std::string& text)
{
    try {
        std::size_t used = 0;
        const double value = std::stod(text, &used);
        if (used == text.size() && std::isfinite(value) && value >= 0.0) {
            return value;
        }
    } catch (const std::exception&) {
    }
    usageError(option + " needs a number of 0 or more, not '" + text + "'");
}

int integer(const std::string& option, const std::string& text, int low, int high)
{
    const double value = number(option, text);
    // Built on number, so "-3" is refused as negative before the range test, and "2.5" as not
    // whole; "1e3" passes as 1000.
    if (value != std::floor(value) || value < low || value > high) {
        usageError(option + " needs a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    }
    return static_cast<int>(value);
}

Arguments parse(int argc, char** argv)
{
    Arguments a;
    // These options take any number of 0 or more through the pointers; the checks that some must
    // be above 0 come after the loop.
    const std::map<std::string, double*> numbers{{"--lap-time", &a.lapSeconds},
                                                 {"--rate", &a.rateHz},
                                                 {"--speed", &a.speed},
                                                 {"--wait", &a.waitSeconds},
                                                 {"--linger", &a.lingerSeconds}};
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& opt = args[i];
        // Consumes the next argument by advancing i, so the loop skips option values; an option
        // given twice keeps its last value.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) {
                usageError(opt + " needs a value");
            }
            return args[++i];
        };
        if (opt == "-h" || opt == "--help") {
            std::cout << USAGE;
            std::exit(0);
        } else if (opt == "--writer") {
            const std::string& v = value();
            // The last colon splits host from port; a leading colon means no host, and an empty or
            // non-numeric port fails in integer.
            const auto colon = v.rfind(':');
            if (colon == std::string::npos || colon == 0) {
                usageError("--writer needs HOST:PORT");
            }
            a.writerHost = v.substr(0, colon);
            a.writerPort = static_cast<std::uint16_t>(integer("--writer port", v.substr(colon + 1), 1, 65535));
        } else if (opt == "--host") {
            a.host = value();
        } else if (opt == "--port") {
            a.port = static_cast<std::uint16_t>(integer(opt, value(), 0, 65535));
        } else if (opt == "--game") {
            a.game = value();
        } else if (opt == "--no-acsm") {
            a.acsm = false;
        } else if (opt == "--session") {
            static const std::map<std::string, std::uint8_t> types{{"practice", 1}, {"qualify", 2}, {"race", 3}};
            const auto it = types.find(value());
            if (it == types.end()) {
                usageError("--session is practice, qualify or race");
            }
            a.sessionType = it->second;
        } else if (opt == "--track") {
            a.track = value();
            if (a.track.empty()) {
                usageError("--track needs a name");
            }
        } else if (opt == "--drivers") {
            a.drivers = integer(opt, value(), 1, 24);
        } else if (opt == "--first-driver") {
            a.firstDriver = integer(opt, value(), 0, 1000000);
        } else if (opt == "--shared-drivers") {
            a.sharedDrivers = integer(opt, value(), 0, 24);
        } else if (opt == "--start-at") {
            a.startAt = number(opt, value());
        } else if (opt == "--lap-step") {
            a.lapStepMs = integer(opt, value(), 0, 60000);
        } else if (opt == "--chequered") {
            a.chequeredFlag = true;
        } else if (opt == "--lap-log") {
            a.lapLog = value();
        } else if (opt == "--laps") {
            a.laps = integer(opt, value(), 1, 10000);
        } else if (numbers.count(opt)) {
            *numbers.at(opt) = number(opt, value());
        } else if (opt == "--duration") {
            // Left unset when absent, so runDemo can tell fitted laps from --laps, and runLoad can
            // fall back to 10 s.
            a.duration = number(opt, value());
        } else if (opt == "--load") {
            a.load = true;
        } else if (opt == "--cars") {
            a.cars = integer(opt, value(), 1, 255);
        } else {
            usageError("unknown option " + opt);
        }
    }
    if (a.writerHost.empty()) {
        usageError("--writer HOST:PORT is required");
    }
    // number allows 0, so zero is refused here for the lap time, rate and speed; --wait and
    // --linger may be 0.
    if (a.lapSeconds <= 0.0 || a.rateHz <= 0.0 || a.speed <= 0.0) {
        usageError("--lap-time, --rate and --speed must be above 0");
    }
    return a;
}

std::chrono::steady_clock::duration seconds(double s)
{
    // Converts fractional seconds, truncating to the clock's tick.
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

void printRequests(const SimServer& server)
{
    // Counts requests by type byte in an ordered map, so the summary lists types in ascending
    // order as "<type>x<count>".
    std::map<int, std::size_t> byType;
    for (const SimRequest& r : server.requests()) {
        ++byType[r.type];
    }
    std::cout << "requests received:";
    for (const auto& [type, n] : byType) {
        std::cout << " " << type << "x" << n;
    }
    std::cout << "\n";
}

// The laps the replay sent, from its played events ("lap completed <car> in <ms> ms"),
// written as "<GUID>\t<ms>" lines; returns how many.
std::size_t writeLapLog(const SimServer& server, const Arguments& a)
{
    // Rebuilt with the demo's own arguments, so a label's car index maps to the same driver and
    // GUID the replay used.
    const std::vector<SimDriver> drivers = DemoSession::drivers(a.drivers, a.firstDriver, a.sharedDrivers);
    std::ofstream out;
    // Without --lap-log no file is opened, but laps are still counted for the summary.
    if (!a.lapLog.empty()) {
        out.open(a.lapLog, std::ios::trunc);
        if (!out) {
            throw std::runtime_error("cannot write " + a.lapLog);
        }
    }
    std::size_t laps = 0;
    for (const std::string& label : server.played()) {
        unsigned car = 0;
        unsigned long lapMs = 0;
        // Labels that don't match the pattern, or that name a car past the end of the driver list,
        // are skipped and not counted.
        if (std::sscanf(label.c_str(), "lap completed %u in %lu ms", &car, &lapMs) != 2 || car >= drivers.size()) {
            continue;
        }
        ++laps;
        if (out.is_open()) {
            out << drivers[car].guid << '\t' << lapMs << '\n';
        }
    }
    // flush surfaces write errors that would otherwise go unnoticed until the stream closes.
    if (out.is_open() && !out.flush()) {
        throw std::runtime_error("cannot write " + a.lapLog);
    }
    return laps;
}

int runDemo(SimServer& server, const Arguments& a)
{
    DemoSession::Options options;
    options.drivers = a.drivers;
    // --duration is fitted in whole laps: 200 s at 60 s a lap gives 3, and anything shorter than
    // one lap still gives 1.
    options.laps = a.duration ? std::max(1, static_cast<int>(*a.duration / a.lapSeconds)) : a.laps;
    options.lapSeconds = a.lapSeconds;
    options.updateHz = a.rateHz;
    options.acsm = a.acsm;
    options.sessionLog = !a.game.empty();
    options.sessionType = a.sessionType;
    options.track = a.track;
    options.firstDriver = a.firstDriver;
    options.sharedDrivers = a.sharedDrivers;
    options.lapStepMs = a.lapStepMs;
    options.chequeredFlag = a.chequeredFlag;
    if (options.sessionLog) {
        // Opened before play, since sessionLog() throws std::logic_error until a log exists.
        std::cout << "session log: " << server.openSessionLog(a.game).path().string() << "\n";
    }
    const SimScript script = DemoSession::build(options);
    // The script duration is read as milliseconds and divided by speed: a 300000 ms script at
    // speed 2 replays in 150 s.
    const double replaySeconds = static_cast<double>(script.duration().count()) / 1000.0 / a.speed;
    std::cout << "demo: " << options.drivers << " drivers, " << options.laps << " laps, " << script.size()
              << " events over " << replaySeconds << " s" << std::endl;
    server.play(script, a.speed);
    // The wait allows an hour beyond the expected replay time; its result is not checked, so an
    // overrun shows only in the played count.
    server.waitScriptDone(seconds(replaySeconds + 3600.0));
    // Lingering keeps the receive thread answering the writer's requests after the last event.
    std::this_thread::sleep_for(seconds(a.lingerSeconds));
    std::cout << "events played: " << server.played().size() << " of " << script.size()
              << ", datagrams sent: " << server.datagramsSent() << "\n";
    std::cout << "laps sent: " << writeLapLog(server, a) << "\n";
    printRequests(server);
    // A script error gives status 2, but only after the summary has been printed.
    if (!server.scriptError().empty()) {
        std::cerr << "velmora_simserver: replay failed: " << server.scriptError() << "\n";
        return 2;
    }
    return 0;
}

int runLoad(SimServer& server, const Arguments& a)
{
    LoadRun::Options options;
    options.cars = a.cars;
    options.rateHz = a.rateHz;
    options.lapSeconds = a.lapSeconds;
    // Load mode runs for 10 s unless --duration is given.
    options.durationSeconds = a.duration.value_or(10.0);
    const LoadRun::Result r = LoadRun::run(server, options);
    std::this_thread::sleep_for(seconds(a.lingerSeconds));
    // The rate divides by at least 1e-9 s, so a zero-length run prints no division by zero.
    std::cout << "load: " << options.cars << " cars at " << options.rateHz << " Hz for " << r.seconds
              << " s: datagrams " << r.datagrams << " (car updates " << r.carUpdates << ", laps " << r.laps
              << "), failed " << r.failed << ", " << static_cast<double>(r.datagrams) / std::max(r.seconds, 1e-9)
              << " datagrams/s\n";
    printRequests(server);
    // Any failed send makes the run exit with status 2.
    return r.failed == 0 ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Parsed outside the try: bad arguments exit with status 1 through usageError, and --help
    // exits with 0, before any socket exists.
    const Arguments a = parse(argc, argv);
    try {
        SimServer::Options options;
        options.host = a.host;
        options.port = a.port;
        options.writerHost = a.writerHost;
        options.writerPort = a.writerPort;
        // Constructing the server binds the socket and starts the receive thread; a bind failure
        // throws and is reported below with status 1.
        SimServer server(options);
        std::cout << "velmora_simserver listening on " << a.host << ":" << server.port() << ", writer at "
                  << a.writerHost << ":" << a.writerPort << std::endl;

        if (a.waitSeconds > 0.0) {
            std::cout << "waiting for the writer..." << std::endl;
            // Playback starts only after the writer's real-time interval request arrives; with
            // --wait 0 this step is skipped.
            if (!server.waitForRequest(UDP::REALTIMEPOS_INTERVAL, seconds(a.waitSeconds))) {
                std::cerr << "velmora_simserver: no real-time interval request from the writer within "
                          << a.waitSeconds << " s\n";
                return 1;
            }
        }
        if (a.startAt) {
            using SystemClock = std::chrono::system_clock;
            // --start-at is read as seconds since the Unix epoch on the system clock; a time
            // already past returns at once, so servers given the same T begin together.
            std::this_thread::sleep_until(SystemClock::time_point(
                std::chrono::duration_cast<SystemClock::duration>(std::chrono::duration<double>(*a.startAt))));
        }
        return a.load ? runLoad(server, a) : runDemo(server, a);
    } catch (const std::exception& e) {
        std::cerr << "velmora_simserver: " << e.what() << "\n";
        return 1;
    }
}
