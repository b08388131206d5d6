// The client of bench/image_requests.sh for first requests: GETs
// <prefix><id><suffix> for every id from 1 to COUNT exactly once, over
// CONNECTIONS keep-alive connections (one thread each) that take the next id
// as soon as their previous answer is read whole. Prints the requests per
// second over the wall time, from the moment all connections are open until
// the last answer; exits 1 when any answer is not 200. (wrk cannot stop after
// a fixed list of targets, so it cannot measure requests that are each the
// first for their image.)
//
//   bench_ImageClient HOST PORT PREFIX SUFFIX COUNT CONNECTIONS
//
// A plain program, not a Google Benchmark.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

// Far above the 1 MB images; the parser refuses bodies beyond it.
constexpr std::uint64_t BODY_LIMIT = 64ULL * 1024 * 1024;
// Room for large reads: Beast reads no more than the buffer's free capacity
// (at least 512 bytes), so an unreserved buffer reads a body in small pieces.
constexpr std::size_t READ_BUFFER_BYTES = 256 * 1024;

struct Settings {
    std::string host;
    std::string port;
    std::string prefix;
    std::string suffix;
    long count = 0;
    int connections = 0;
};

struct Totals {
    std::atomic<long> nextId{1};
    std::atomic<long> answered{0};
    std::atomic<long> failed{0};
    std::atomic<std::uint64_t> bytes{0};
};

// One connection: opens, waits for the others, then requests ids until none are left.
void runConnection(const Settings& settings, Totals& totals, std::latch& ready)
{
    boost::asio::io_context context;
    beast::tcp_stream stream(context);
    bool counted = false;
    try {
        tcp::resolver resolver(context);
        stream.connect(resolver.resolve(settings.host, settings.port));
        counted = true;
        ready.arrive_and_wait();
        beast::flat_buffer buffer;
        buffer.reserve(READ_BUFFER_BYTES);
        for (long id = totals.nextId++; id <= settings.count; id = totals.nextId++) {
            http::request<http::empty_body> request{http::verb::get,
                                                    settings.prefix + std::to_string(id) + settings.suffix, 11};
            request.set(http::field::host, settings.host);
            http::write(stream, request);
            http::response_parser<http::string_body> parser;
            parser.body_limit(BODY_LIMIT);
            http::read(stream, buffer, parser);
            ++totals.answered;
            if (parser.get().result() != http::status::ok) {
                ++totals.failed;
            }
            totals.bytes += parser.get().body().size();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "connection failed: %s\n", e.what());
        ++totals.failed;
        if (!counted) {
            ready.count_down();
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s HOST PORT PREFIX SUFFIX COUNT CONNECTIONS\n", argv[0]);
        return 2;
    }
    const Settings settings{argv[1], argv[2], argv[3], argv[4], std::atol(argv[5]), std::atoi(argv[6])};
    if (settings.count <= 0 || settings.connections <= 0) {
        std::fprintf(stderr, "COUNT and CONNECTIONS must be positive\n");
        return 2;
    }

    Totals totals;
    std::latch ready(settings.connections + 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < settings.connections; ++i) {
        threads.emplace_back(runConnection, std::cref(settings), std::ref(totals), std::ref(ready));
    }
    ready.arrive_and_wait();
    const auto start = std::chrono::steady_clock::now();
    for (std::thread& thread : threads) {
        thread.join();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::fprintf(stderr, "%ld answers (%ld failed), %.1f MB in %.3f s\n", totals.answered.load(),
                 totals.failed.load(), static_cast<double>(totals.bytes.load()) / 1e6, seconds);
    if (totals.failed != 0 || totals.answered != settings.count) {
        return 1;
    }
    std::printf("%.1f\n", static_cast<double>(settings.count) / seconds);
    return 0;
}
