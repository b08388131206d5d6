/*
 * Puts steady load on a SimServer: it checks the options, announces one practice session, then
 * seats and announces every car. After that, on a fixed tick schedule, it sends one car update per
 * car and a lap-completed packet whenever a car enters a new whole lap. Every send goes through
 * one local counter that fills the Result, failed sends included. Each tick sleeps until an
 * absolute time measured from a single steady-clock start, so delays do not add up over the run.
 * The stop flag and the duration are checked before each tick.
 */
#include "support/simserver/LoadRun.hpp"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/simserver/DemoSession.hpp"
#include "support/simserver/SimCircuit.hpp"

namespace Velmora::TestSupport {

namespace UDP = AC::UDP;

LoadRun::Result LoadRun::run(SimServer& server, const Options& o, const std::atomic<bool>* stop)
{
    // The negated comparisons also reject NaN, and 255 is the most cars a one-byte car id can
    // number.
    if (o.cars < 1 || o.cars > 255 || !(o.rateHz > 0.0) || !(o.lapSeconds > 0.0) || !(o.durationSeconds >= 0.0)) {
        throw std::invalid_argument("Load run needs 1 to 255 cars and positive rate, lap time and duration");
    }
    Result result;
    // A datagram is counted even when its send fails, so failed never exceeds datagrams.
    auto count = [&](const Bytes& datagram) {
        ++result.datagrams;
        if (!server.send(datagram)) {
            ++result.failed;
        }
    };

    UDP::Session session;
    session.version = ServerPacketEncoder::PROTOCOL_VERSION;
    session.sessionCount = 1;
    session.serverName = U"Velmora Load Server";
    session.track = "velmora_square";
    session.name = "Practice";
    session.type = 1;
    // The duration in minutes, rounded up, plus one: 10 s gives ceil(0.17) + 1 = 2, and 120 s
    // gives 3.
    session.time = static_cast<std::uint16_t>(std::ceil(o.durationSeconds / 60.0) + 1);
    server.setSession(session);
    count(ServerPacketEncoder::newSession(session));

    // The first 24 cars at most come from the demo list; cars 24 and up get generated names and
    // GUIDs offset by their index, so every GUID differs.
    std::vector<SimDriver> drivers = DemoSession::drivers(std::min(o.cars, 24));
    for (int i = 24; i < o.cars; ++i) {
        SimDriver d;
        d.carId = static_cast<std::uint8_t>(i);
        d.name = "Load Driver " + std::to_string(i + 1);
        d.guid = std::to_string(76561198100000001LL + i);
        drivers.push_back(d);
    }
    for (const SimDriver& d : drivers) {
        server.seat(d);
        count(ServerPacketEncoder::encode(d.connectionPacket<UDP::NewConnection>()));
    }

    const SimCircuit track;
    // Metres per second so that one lap of the square (1600 m at the default side) takes
    // lapSeconds; 30 s gives about 53.3 m/s.
    const float speed = track.length() / static_cast<float>(o.lapSeconds);
    const auto lapMs = static_cast<std::uint32_t>(std::llround(o.lapSeconds * 1000.0));
    // Last whole lap reported per car; it starts at 0, so a car's first lap packet goes out when
    // its lap count reaches 1.
    std::vector<long long> lapsDone(drivers.size(), 0);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    for (long long tick = 0;; ++tick) {
        // Tick times come from the tick count, not from elapsed time: at 10 Hz, tick 25 is due at
        // 2.5 s.
        const double t = static_cast<double>(tick) / o.rateHz;
        if (t >= o.durationSeconds || (stop && *stop)) {
            break;
        }
        // Sleeping until an absolute deadline means a slow tick shortens the next wait instead of
        // shifting every later tick.
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t)));
        for (std::size_t i = 0; i < drivers.size(); ++i) {
            // Car i starts i/N of a lap in, so laps are spread over the lap time.
            const double laps = t / o.lapSeconds + static_cast<double>(i) / static_cast<double>(drivers.size());
            // With 4 cars, 30 s laps and t = 45 s, car 1 is at 1.5 + 0.25 = 1.75 laps: whole lap
            // 1, spline 0.75.
            const auto whole = static_cast<long long>(std::floor(laps));
            count(ServerPacketEncoder::encode(track.carUpdate(drivers[i].carId, static_cast<float>(laps - whole), speed)));
            ++result.carUpdates;
            if (whole > lapsDone[i]) {
                lapsDone[i] = whole;
                UDP::LapCompleted lap;
                lap.carId = drivers[i].carId;
                // A millisecond more per lap tells a car's laps apart in the database.
                lap.lapTime = lapMs + static_cast<std::uint32_t>(whole % 1000);
                lap.cars.push_back(UDP::CarLap{});
                lap.cars.back().carId = drivers[i].carId;
                lap.cars.back().laps = static_cast<std::uint16_t>(whole);
                // The product is taken in 64 bits before narrowing, and it counts whole laps at
                // lapMs without the per-lap extra milliseconds.
                lap.cars.back().time = static_cast<std::uint32_t>(lapMs * static_cast<std::uint64_t>(whole));
                lap.carCount = 1;
                lap.gripLevel = 0.98f;
                count(ServerPacketEncoder::encode(lap));
                ++result.laps;
            }
        }
    }
    if (!(stop && *stop)) {
        // The run lasts its duration: the last tick is one period before the end.
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.durationSeconds)));
    }
    // The measurement includes the final wait, so a run that is not stopped reports close to
    // durationSeconds.
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return result;
}

} // namespace Velmora::TestSupport
