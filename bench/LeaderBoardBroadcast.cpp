// Broadcast fan-out of the live leaderboard: 1,000 WebSocket clients on
// loopback, a 15 KB message every 100 ms. Reports the server thread's CPU time
// per tick, the delivery spread (first to last client) and whether every client
// received every message.
//
// At the same time a bare epoll loop on a thread of its own sends the same
// frame (WebSocket header and payload, built once) with one send() per client
// to as many clients of the same kind (their upgrade answered by hand): the
// floor any server pays on this machine (loopback also runs the receiving side's TCP work on the
// sending thread). Both are measured over the same ticks, so a busy shared
// machine weighs on both alike; `ratio_to_floor` is the server's CPU per tick
// over the floor's.
#include "lb/LeaderBoardServer.hpp"
#include "lb/WebSocketFrame.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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

// CLIENTS WebSocket clients on CLIENT_THREADS loops of their own.
class ClientPool {
public:
    explicit ClientPool(const tcp::endpoint& server)
    {
        for (int i = 0; i < CLIENT_THREADS; ++i) {
            loops.push_back(std::make_unique<asio::io_context>(1));
            guards.push_back(asio::make_work_guard(*loops.back()));
        }
        for (int i = 0; i < CLIENTS; ++i) {
            clients.push_back(std::make_unique<BenchClient>(*loops[i % CLIENT_THREADS], ready));
            clients.back()->start(server);
        }
        for (auto& loop : loops) {
            threads.emplace_back([&loop] { loop->run(); });
        }
    }
    ~ClientPool() { stop(); }
    ClientPool(const ClientPool&) = delete;
    ClientPool& operator=(const ClientPool&) = delete;

    void stop()
    {
        for (auto& loop : loops) {
            loop->stop();
        }
        for (auto& thread : threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

private:
    // Before the clients, whose sockets must go before their loops.
    std::vector<std::unique_ptr<asio::io_context>> loops;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    std::vector<std::thread> threads;

public:
    std::atomic<int> ready{0};
    std::vector<std::unique_ptr<BenchClient>> clients;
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

// The server under test, listening on the loopback address.
std::unique_ptr<LeaderBoardServer> makeServer(Builder& builder)
{
    auto server = std::make_unique<LeaderBoardServer>(
        0, INTERVAL_MS, std::nullopt, [&builder](std::int32_t count, std::int32_t) { return builder.build(count); });
    server->setListenAddress("127.0.0.1");
    server->startListening();
    return server;
}

struct ServerRun {
    double cpuMsPerTick = 0;
    double userMsPerTick = 0;
    std::vector<double> spreads;
    std::vector<double> lastLatencies;
    std::int64_t missed = 0;
    std::uint64_t skipped = 0;
};

// `startFloor` is set when the server's warm-up ticks begin.
ServerRun runServer(std::atomic<bool>& startFloor)
{
    Builder builder;
    const std::unique_ptr<LeaderBoardServer> server = makeServer(builder);
    std::thread serverThread([&server] { server->run(); });

    ClientPool pool(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->boundPort()));
    waitFor([&] { return pool.ready.load() == CLIENTS; }, std::chrono::seconds(60), "clients did not connect");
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
    startFloor = true;
    const std::uint32_t first = firstFull + WARM_UP_TICKS;
    const std::uint32_t last = first + MEASURED_TICKS - 1;
    // One more tick so the CPU of the last measured tick is closed off, and
    // time for its deliveries.
    waitFor([&] { return builder.snapshot().size() >= last + 1; }, std::chrono::seconds(MEASURED_TICKS / 5 + 30),
            "ticks stopped");
    std::this_thread::sleep_for(std::chrono::milliseconds(INTERVAL_MS / 2));

    server->stop();
    serverThread.join();
    pool.stop();

    const auto ticks = builder.snapshot();
    std::vector<Clock::time_point> firstArrival(MEASURED_TICKS, Clock::time_point::max());
    std::vector<Clock::time_point> lastArrival(MEASURED_TICKS, Clock::time_point::min());
    std::vector<int> deliveries(MEASURED_TICKS, 0);
    for (const auto& client : pool.clients) {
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
    ServerRun run;
    for (std::size_t i = 0; i < MEASURED_TICKS; ++i) {
        run.missed += CLIENTS - deliveries[i];
        if (deliveries[i] == 0) {
            continue;
        }
        run.spreads.push_back(std::chrono::duration<double, std::milli>(lastArrival[i] - firstArrival[i]).count());
        run.lastLatencies.push_back(
            std::chrono::duration<double, std::milli>(lastArrival[i] - ticks[first - 1 + i].at).count());
    }
    run.cpuMsPerTick = (ticks[last].cpu.totalMs - ticks[first - 1].cpu.totalMs) / MEASURED_TICKS;
    run.userMsPerTick = (ticks[last].cpu.userMs - ticks[first - 1].cpu.userMs) / MEASURED_TICKS;
    run.skipped = server->statistics().skippedMessages;
    return run;
}

// --- The floor: a bare epoll fan-out ------------------------------------------

// A file descriptor closed with its owner.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd)
    {
        if (fd_ < 0) {
            throw std::runtime_error("a system call failed");
        }
    }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }

private:
    int fd_;
};

void epollAdd(int epoll, int fd, std::uint32_t events, std::uint64_t key)
{
    epoll_event event{};
    event.events = events;
    event.data.u64 = key;
    if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
        throw std::runtime_error("epoll_ctl failed");
    }
}

void setNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// What the server sends: the binary frame of one message, built once.
std::vector<std::uint8_t> prebuiltFrame()
{
    return Velmora::LB::binaryFrame(std::vector<std::uint8_t>(MESSAGE_BYTES, 0x5a));
}

// The server's side of the WebSocket handshake, by hand.
std::string acceptKey(const std::string& key)
{
    const std::string input = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
    std::array<unsigned char, 64> encoded{};
    const int length = EVP_EncodeBlock(encoded.data(), digest.data(), SHA_DIGEST_LENGTH);
    return {reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length)};
}

void answerUpgrade(int fd)
{
    std::string request;
    std::array<char, 1024> chunk{};
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (n <= 0) {
            throw std::runtime_error("a client left during its handshake");
        }
        request.append(chunk.data(), static_cast<std::size_t>(n));
    }
    constexpr std::string_view KEY = "Sec-WebSocket-Key: ";
    const std::size_t at = request.find(KEY);
    if (at == std::string::npos) {
        throw std::runtime_error("an upgrade request without a key");
    }
    const std::size_t from = at + KEY.size();
    const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Accept: " +
                               acceptKey(request.substr(from, request.find("\r\n", from) - from)) + "\r\n\r\n";
    if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size())) {
        throw std::runtime_error("cannot answer a handshake");
    }
}

// One tick: one send() of the frame per client; what the kernel does not take
// at once is finished when the socket becomes writable.
class FloorSender {
public:
    FloorSender(const std::vector<Fd>& senders, const std::vector<std::uint8_t>& frame)
        : senders(senders), frame(frame), sent(senders.size(), frame.size()), epoll(epoll_create1(EPOLL_CLOEXEC))
    {
        for (std::size_t i = 0; i < senders.size(); ++i) {
            epollAdd(epoll.get(), senders[i].get(), EPOLLOUT | EPOLLET, i);
        }
        itimerspec period{};
        period.it_interval.tv_nsec = INTERVAL_MS * 1000000L;
        period.it_value = period.it_interval;
        timerfd_settime(timer.get(), 0, &period, nullptr);
        epollAdd(epoll.get(), timer.get(), EPOLLIN, TIMER_KEY);
    }

    // Runs `ticks` ticks; answers the thread's CPU time at the start of each and at the end.
    std::vector<CpuSample> run(std::uint32_t ticks)
    {
        std::vector<CpuSample> samples;
        std::array<epoll_event, 256> events{};
        while (samples.size() < ticks) {
            const int ready = epoll_wait(epoll.get(), events.data(), static_cast<int>(events.size()), -1);
            for (int e = 0; e < ready; ++e) {
                const std::uint64_t key = events[static_cast<std::size_t>(e)].data.u64;
                if (key == TIMER_KEY) {
                    std::uint64_t expirations = 0;
                    (void)!::read(timer.get(), &expirations, sizeof expirations);
                    samples.push_back(threadCpu());
                    startTick();
                } else {
                    sendRest(key);
                }
            }
        }
        samples.push_back(threadCpu());
        return samples;
    }

private:
    static constexpr std::uint64_t TIMER_KEY = ~std::uint64_t{0};

    void startTick()
    {
        for (std::size_t i = 0; i < senders.size(); ++i) {
            if (sent[i] == frame.size()) { // a client still behind skips the tick
                sent[i] = 0;
                sendRest(i);
            }
        }
    }

    void sendRest(std::size_t i)
    {
        while (sent[i] < frame.size()) {
            const ssize_t n = ::send(senders[i].get(), frame.data() + sent[i], frame.size() - sent[i], MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            sent[i] += static_cast<std::size_t>(n);
        }
    }

    const std::vector<Fd>& senders;
    const std::vector<std::uint8_t>& frame;
    std::vector<std::size_t> sent;
    Fd epoll;
    Fd timer{timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC)};
};

// A listening socket on the loopback address; its port in `port`.
Fd listenOnLoopback(std::uint16_t& port)
{
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener.get(), CLIENTS) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen on the loopback address");
    }
    port = ntohs(address.sin_port);
    return listener;
}

// CPU milliseconds per tick (all, and in user space) of the bare fan-out: accepts CLIENTS WebSocket
// clients on `listener`, answers their upgrade by hand, then ticks once
// `start` is set.
CpuSample runFloor(const Fd& listener, const std::atomic<bool>& start)
{
    std::vector<Fd> senders;
    for (int i = 0; i < CLIENTS; ++i) {
        senders.emplace_back(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        answerUpgrade(senders.back().get());
        const int one = 1;
        ::setsockopt(senders.back().get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The same send buffer as the server's connections.
        const int sendBuffer = 128 * 1024;
        ::setsockopt(senders.back().get(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        setNonBlocking(senders.back().get());
    }
    const std::vector<std::uint8_t> frame = prebuiltFrame();
    waitFor([&start] { return start.load(); }, std::chrono::seconds(120), "the server never started ticking");
    FloorSender sender(senders, frame);
    const std::vector<CpuSample> samples = sender.run(WARM_UP_TICKS + MEASURED_TICKS);
    return {(samples.back().totalMs - samples[WARM_UP_TICKS].totalMs) / MEASURED_TICKS,
            (samples.back().userMs - samples[WARM_UP_TICKS].userMs) / MEASURED_TICKS};
}

void BM_BroadcastFanOut(benchmark::State& state)
{
    raiseDescriptorLimit();
    for (auto _ : state) {
        std::uint16_t floorPort = 0;
        const Fd floorListener = listenOnLoopback(floorPort);
        std::atomic<bool> startFloor{false};
        CpuSample floorCpu{};
        std::thread floorThread([&] { floorCpu = runFloor(floorListener, startFloor); });
        ClientPool floorClients(tcp::endpoint(asio::ip::make_address("127.0.0.1"), floorPort));
        ServerRun run;
        try {
            run = runServer(startFloor);
        } catch (...) {
            startFloor = true;
            floorThread.join();
            throw;
        }
        floorThread.join();
        floorClients.stop();
        const double floor = floorCpu.totalMs;

        state.counters["clients"] = CLIENTS;
        state.counters["message_bytes"] = MESSAGE_BYTES;
        state.counters["ticks"] = MEASURED_TICKS;
        state.counters["server_cpu_ms_per_tick"] = run.cpuMsPerTick;
        state.counters["server_user_ms_per_tick"] = run.userMsPerTick;
        state.counters["floor_cpu_ms_per_tick"] = floor;
        state.counters["floor_user_ms_per_tick"] = floorCpu.userMs;
        state.counters["ratio_to_floor"] = floor > 0 ? run.cpuMsPerTick / floor : 0.0;
        state.counters["spread_ms_median"] = median(run.spreads);
        state.counters["spread_ms_max"] =
            run.spreads.empty() ? 0.0 : *std::max_element(run.spreads.begin(), run.spreads.end());
        state.counters["last_delivery_ms_median"] = median(run.lastLatencies);
        state.counters["last_delivery_ms_max"] =
            run.lastLatencies.empty() ? 0.0 : *std::max_element(run.lastLatencies.begin(), run.lastLatencies.end());
        state.counters["missed_messages"] = static_cast<double>(run.missed);
        state.counters["skipped_by_server"] = static_cast<double>(run.skipped);
    }
}

BENCHMARK(BM_BroadcastFanOut)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
