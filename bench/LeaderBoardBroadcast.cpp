// Broadcast fan-out of the live leaderboard: 1,000 WebSocket clients on
// loopback, a 15 KB message every 100 ms. Reports the server thread's CPU time
// per tick, the delivery spread (first to last client) and whether every client
// received every message.
//
// BM_RawSendFloor sends the same bytes with bare send() calls to 1,000 loopback
// TCP connections: the kernel's share that any server pays on this machine
// (loopback also runs the receiving side's TCP work on the sending thread).
#include "lb/LeaderBoardServer.hpp"

#include <sys/resource.h>
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Velmora::LB::LeaderBoardServer;

constexpr int CLIENTS = 1000;
constexpr std::size_t MESSAGE_BYTES = 15 * 1024;
constexpr std::int32_t INTERVAL_MS = 100;
constexpr std::uint32_t WARM_UP_TICKS = 3;
constexpr std::uint32_t MEASURED_TICKS = 100;
constexpr int CLIENT_THREADS = 3;

std::uint32_t tickOf(const std::uint8_t* bytes)
{
    return static_cast<std::uint32_t>(bytes[4]) | static_cast<std::uint32_t>(bytes[5]) << 8 |
           static_cast<std::uint32_t>(bytes[6]) << 16 | static_cast<std::uint32_t>(bytes[7]) << 24;
}

struct CpuSample {
    double totalMs;
    double userMs;
};

// The calling thread's CPU time so far, and the part of it spent in user space.
CpuSample threadCpu()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return {static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6,
            static_cast<double>(usage.ru_utime.tv_sec) * 1e3 + static_cast<double>(usage.ru_utime.tv_usec) / 1e3};
}

// Stands in for the message builder; runs on the server's loop thread, so it
// also samples that thread's CPU clock at the start of every tick.
class Builder {
public:
    struct Tick {
        Clock::time_point at;
        CpuSample cpu;
        std::int32_t count;
    };

    std::span<const std::uint8_t> build(std::int32_t count)
    {
        std::lock_guard lock(mutex);
        ticks.push_back({Clock::now(), threadCpu(), count});
        const auto tick = static_cast<std::uint32_t>(ticks.size());
        for (int i = 0; i < 4; ++i) {
            buffer[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(count) >> (8 * i));
            buffer[4 + i] = static_cast<std::uint8_t>(tick >> (8 * i));
        }
        return buffer;
    }

    std::vector<Tick> snapshot() const
    {
        std::lock_guard lock(mutex);
        return ticks;
    }

private:
    mutable std::mutex mutex;
    std::vector<Tick> ticks; // tick n is ticks[n - 1]
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(MESSAGE_BYTES, 0x5a);
};

class BenchClient {
public:
    BenchClient(asio::io_context& ioc, std::atomic<int>& ready) : ws(ioc), ready(ready) { received.reserve(512); }

    void start(const tcp::endpoint& server)
    {
        ws.next_layer().async_connect(server, [this](beast::error_code ec) {
            if (ec) {
                return;
            }
            ws.async_handshake("127.0.0.1", "/live", [this](beast::error_code handshakeError) {
                if (handshakeError) {
                    return;
                }
                ready.fetch_add(1);
                read();
            });
        });
    }

    // (tick, arrival) of every message.
    std::vector<std::pair<std::uint32_t, Clock::time_point>> received;

private:
    void read()
    {
        ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
            if (ec) {
                return;
            }
            const auto now = Clock::now();
            received.emplace_back(tickOf(static_cast<const std::uint8_t*>(buffer.cdata().data())), now);
            buffer.consume(buffer.size());
            read();
        });
    }

    websocket::stream<tcp::socket> ws;
    beast::flat_buffer buffer;
    std::atomic<int>& ready;
};

void raiseDescriptorLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

template <class Condition>
void waitFor(Condition condition, std::chrono::seconds limit, const char* what)
{
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) {
            throw std::runtime_error(what);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void BM_BroadcastFanOut(benchmark::State& state)
{
    raiseDescriptorLimit();
    for (auto _ : state) {
        Builder builder;
        LeaderBoardServer server(nullptr, 0, INTERVAL_MS, false, "", "", "",
                                 [&builder](std::int32_t count) { return builder.build(count); });
        server.setListenAddress("127.0.0.1");
        server.startListening<false>();
        std::thread serverThread([&server] { server.run(); });

        std::vector<std::unique_ptr<asio::io_context>> clientLoops;
        std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
        std::vector<std::thread> clientThreads;
        for (int i = 0; i < CLIENT_THREADS; ++i) {
            clientLoops.push_back(std::make_unique<asio::io_context>(1));
            guards.push_back(asio::make_work_guard(*clientLoops.back()));
        }
        std::atomic<int> ready{0};
        std::vector<std::unique_ptr<BenchClient>> clients;
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), server.boundPort());
        for (int i = 0; i < CLIENTS; ++i) {
            clients.push_back(std::make_unique<BenchClient>(*clientLoops[i % CLIENT_THREADS], ready));
            clients.back()->start(endpoint);
        }
        for (auto& loop : clientLoops) {
            clientThreads.emplace_back([&loop] { loop->run(); });
        }

        waitFor([&] { return ready.load() == CLIENTS; }, std::chrono::seconds(60), "clients did not connect");
        // The first tick that counts every client; the window starts after a warm-up.
        std::uint32_t firstFull = 0;
        waitFor(
            [&] {
                const auto ticks = builder.snapshot();
                for (std::size_t i = 0; i < ticks.size(); ++i) {
                    if (ticks[i].count == CLIENTS) {
                        firstFull = static_cast<std::uint32_t>(i + 1);
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(10), "the server never counted every client");
        const std::uint32_t first = firstFull + WARM_UP_TICKS;
        const std::uint32_t last = first + MEASURED_TICKS - 1;
        // One more tick so the CPU of the last measured tick is closed off, and
        // time for its deliveries.
        waitFor([&] { return builder.snapshot().size() >= last + 1; },
                std::chrono::seconds(MEASURED_TICKS / 5 + 30), "ticks stopped");
        std::this_thread::sleep_for(std::chrono::milliseconds(INTERVAL_MS / 2));

        server.stop();
        serverThread.join();
        for (auto& loop : clientLoops) {
            loop->stop();
        }
        for (auto& thread : clientThreads) {
            thread.join();
        }

        const auto ticks = builder.snapshot();
        std::vector<Clock::time_point> firstArrival(MEASURED_TICKS, Clock::time_point::max());
        std::vector<Clock::time_point> lastArrival(MEASURED_TICKS, Clock::time_point::min());
        std::vector<int> deliveries(MEASURED_TICKS, 0);
        for (const auto& client : clients) {
            for (const auto& [tick, at] : client->received) {
                if (tick < first || tick > last) {
                    continue;
                }
                const std::size_t index = tick - first;
                firstArrival[index] = std::min(firstArrival[index], at);
                lastArrival[index] = std::max(lastArrival[index], at);
                ++deliveries[index];
            }
        }
        std::vector<double> spreads;
        std::vector<double> lastLatencies;
        std::int64_t missed = 0;
        for (std::size_t i = 0; i < MEASURED_TICKS; ++i) {
            missed += CLIENTS - deliveries[i];
            if (deliveries[i] == 0) {
                continue;
            }
            spreads.push_back(std::chrono::duration<double, std::milli>(lastArrival[i] - firstArrival[i]).count());
            lastLatencies.push_back(
                std::chrono::duration<double, std::milli>(lastArrival[i] - ticks[first - 1 + i].at).count());
        }
        const double cpuMs = ticks[last].cpu.totalMs - ticks[first - 1].cpu.totalMs;
        const double userMs = ticks[last].cpu.userMs - ticks[first - 1].cpu.userMs;

        state.counters["clients"] = CLIENTS;
        state.counters["message_bytes"] = MESSAGE_BYTES;
        state.counters["ticks"] = MEASURED_TICKS;
        state.counters["server_cpu_ms_per_tick"] = cpuMs / MEASURED_TICKS;
        state.counters["server_user_ms_per_tick"] = userMs / MEASURED_TICKS;
        state.counters["spread_ms_median"] = median(spreads);
        state.counters["spread_ms_max"] = spreads.empty() ? 0.0 : *std::max_element(spreads.begin(), spreads.end());
        state.counters["last_delivery_ms_median"] = median(lastLatencies);
        state.counters["last_delivery_ms_max"] =
            lastLatencies.empty() ? 0.0 : *std::max_element(lastLatencies.begin(), lastLatencies.end());
        state.counters["missed_messages"] = static_cast<double>(missed);
        state.counters["skipped_by_server"] = static_cast<double>(server.statistics().skippedMessages);

        clients.clear();
    }
}

// Drains a set of sockets until stopped.
void drain(std::vector<tcp::socket>& sockets, std::size_t from, std::size_t step, const std::atomic<bool>& stop)
{
    std::vector<char> chunk(262144);
    while (!stop.load()) {
        for (std::size_t i = from; i < sockets.size(); i += step) {
            beast::error_code ec;
            while (sockets[i].available(ec) > 0) {
                sockets[i].read_some(asio::buffer(chunk), ec);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void BM_RawSendFloor(benchmark::State& state)
{
    raiseDescriptorLimit();
    for (auto _ : state) {
        asio::io_context ioc;
        tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        std::vector<tcp::socket> receivers;
        std::vector<tcp::socket> senders;
        for (int i = 0; i < CLIENTS; ++i) {
            receivers.emplace_back(ioc);
            receivers.back().connect(acceptor.local_endpoint());
            senders.push_back(acceptor.accept());
            senders.back().set_option(tcp::no_delay(true));
        }
        std::atomic<bool> stop{false};
        std::vector<std::thread> drains;
        for (int i = 0; i < CLIENT_THREADS; ++i) {
            drains.emplace_back([&, i] { drain(receivers, static_cast<std::size_t>(i), CLIENT_THREADS, stop); });
        }
        const std::vector<std::uint8_t> message(MESSAGE_BYTES, 0x5a);
        const CpuSample before = threadCpu();
        for (std::uint32_t round = 0; round < MEASURED_TICKS; ++round) {
            for (auto& sender : senders) {
                asio::write(sender, asio::buffer(message));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(INTERVAL_MS));
        }
        const CpuSample after = threadCpu();
        stop = true;
        for (auto& thread : drains) {
            thread.join();
        }
        state.counters["sender_cpu_ms_per_round"] = (after.totalMs - before.totalMs) / MEASURED_TICKS;
        state.counters["sender_user_ms_per_round"] = (after.userMs - before.userMs) / MEASURED_TICKS;
    }
}

BENCHMARK(BM_RawSendFloor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BroadcastFanOut)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
