// How far apart two readings of one session's start lie on the writer's
// receive path: the simulated race server answers session-info requests with
// its elapsed time, the receive loop stamps each datagram as the writer's does
// (DatagramSocket, then the clock), and the start is the stamp less the
// elapsed time. Optionally a full server's car updates flood the same socket
// meanwhile. Reports the spread of the readings (largest less smallest) and
// how many times it fits into the writer's tolerance for "the same start".
//
//   cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON -DVELMORA_TESTS=OFF
//   cmake --build build/release --target bench_SessionStartSpread
//   build/release/bench/bench_SessionStartSpread [READINGS [EVERY_MS [CARS [HZ]]]]
//
// A plain program, not a Google Benchmark: one run is one measurement.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ac/DatagramSocket.hpp"
#include "ac/TakeOver.hpp"
#include "ac/udp/PacketReader.hpp"
#include "ac/udp/PacketType.hpp"
#include "ac/udp/Session.hpp"
#include "support/simserver/LoadRun.hpp"
#include "support/simserver/ServerPacketEncoder.hpp"
#include "support/simserver/SimServer.hpp"
#include "util/TimeUtil.hpp"

namespace {

using namespace Velmora;
using Clock = std::chrono::steady_clock;

// A UDP socket on loopback, port chosen by the system.
int boundSocket(std::uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("socket");
        std::exit(1);
    }
    port = ntohs(address.sin_port);
    AC::DatagramSocket::requestReceiveBuffer(fd, 8U << 20U);
    return fd;
}

// The writer's receive loop, reduced to its stamp: each session-info reply
// gives one reading of the session's start.
void receive(int fd, const std::atomic<bool>& running, std::mutex& mutex, std::vector<Util::TimePoint>& starts)
{
    std::vector<std::uint8_t> buffer(64 * 1024);
    while (running) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) {
            continue;
        }
        while (const auto datagram = AC::DatagramSocket::receive(fd, buffer.data(), buffer.size())) {
            const Util::TimePoint receivedAt = Util::currentSqlTimestamp();
            if (datagram->length == 0 || buffer[0] != AC::UDP::SESSION_INFO) {
                continue;
            }
            AC::UDP::PacketReader reader(buffer.data(), datagram->length);
            const AC::UDP::Session session(reader);
            std::lock_guard lock(mutex);
            starts.push_back(AC::TakeOver::serverSessionStart(receivedAt, session.elapsedMs));
        }
    }
}

double milliseconds(Util::TimePoint::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int readings = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int everyMs = argc > 2 ? std::atoi(argv[2]) : 5;
    const int cars = argc > 3 ? std::atoi(argv[3]) : 64;
    const double hz = argc > 4 ? std::atof(argv[4]) : 20.0;

    std::uint16_t port = 0;
    const int fd = boundSocket(port);
    TestSupport::SimServer::Options options;
    options.writerPort = port;
    TestSupport::SimServer server(options);

    std::atomic<bool> running{true};
    std::mutex mutex;
    std::vector<Util::TimePoint> starts;
    std::thread receiver([&] { receive(fd, running, mutex, starts); });

    // The load run announces its own session first; the readings are of it.
    std::atomic<bool> stopLoad{false};
    TestSupport::LoadRun::Options load;
    load.cars = cars;
    load.rateHz = hz;
    load.durationSeconds = 3600;
    std::thread flood([&] {
        if (cars > 0) {
            TestSupport::LoadRun::run(server, load, &stopLoad);
        }
    });
    if (cars == 0) {
        AC::UDP::Session session;
        session.name = "Practice";
        session.type = 1;
        server.setSession(session);
    }
    while (!server.session()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    auto next = Clock::now();
    for (int i = 0; i < readings; ++i) {
        server.send(TestSupport::ServerPacketEncoder::sessionInfo(*server.session()));
        next += std::chrono::milliseconds(everyMs);
        std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stopLoad = true;
    running = false;
    flood.join();
    receiver.join();
    ::close(fd);

    std::lock_guard lock(mutex);
    if (starts.empty()) {
        std::printf("no reading arrived\n");
        return 1;
    }
    std::sort(starts.begin(), starts.end());
    const Util::TimePoint median = starts[starts.size() / 2];
    std::vector<double> off;
    for (const Util::TimePoint start : starts) {
        off.push_back(std::abs(milliseconds(start - median)));
    }
    std::sort(off.begin(), off.end());
    const double spread = milliseconds(starts.back() - starts.front());
    const double tolerance = milliseconds(AC::TakeOver::START_TOLERANCE);
    std::printf("%zu of %d readings of one session's start (every %d ms, %d cars at %.0f Hz flooding the socket): "
                "spread %.3f ms; 99.9%% within %.3f ms of the median; the tolerance of %.0f ms is %.0f times the "
                "spread\n",
                starts.size(), readings, everyMs, cars, hz, spread, off[off.size() * 999 / 1000], tolerance,
                tolerance / std::max(spread, 0.001));
    return 0;
}
