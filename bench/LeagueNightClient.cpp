// The browsers of bench/league_night.sh: BROWSERS simulated browsers, each
// looping over page visits picked at random (by weight) from a visits file,
// with a think time of 1 to 5 s between visits, for SECONDS seconds. A visit
// is a list of steps; the requests of one step go out together, as a page's
// Promise.all does, over at most 6 keep-alive connections of that browser
// (a browser's limit per host over HTTP/1.1); the next step starts when
// the whole step is answered. A visit may then stay on its page and fetch
// its steps from a given one onwards again, every few seconds (a running
// session's results reloaded).
//
//   bench_LeagueNightClient HOST PORT VISITS SECONDS BROWSERS SEED OUT [THREADS]
//
// Every answer (or failure) is one line of OUT: the route label, the time in
// milliseconds from sending the request to the last byte of the answer, the
// HTTP status (0: no answer: connection refused, reset or timed out) and the
// body's length. With the same SEED and visits file two runs make the same
// choices, so two servers meet the same mix. Browsers start spread over the
// first 5 s; a request begun before the end is still waited for.
//
// The visits file: one directive a line,
//   visit NAME WEIGHT REFRESHES REFRESH_MS REFRESH_FROM_STEP
//   step
//   LABEL TARGET          (a request of the current step)
//   end
// A plain program, not a Google Benchmark. Each thread runs its share of
// the browsers on its own io_context, so no state is shared between threads
// until the results are gathered at the end.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility> // before Boost 1.74's awaitable.hpp, which uses std::exchange without it
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using asio::awaitable;

constexpr int CONNECTIONS_PER_BROWSER = 6;
constexpr auto REQUEST_TIMEOUT = std::chrono::seconds(30);
constexpr auto THINK_MIN = std::chrono::milliseconds(1000);
constexpr auto THINK_MAX = std::chrono::milliseconds(5000);
constexpr std::uint64_t BODY_LIMIT = 64ULL * 1024 * 1024;

struct Request {
    int label; // index into Visits::labels
    std::string target;
};

struct Visit {
    std::string name;
    double weight = 0;
    int refreshes = 0;
    int refreshMs = 0;
    std::size_t refreshFrom = 0;
    std::vector<std::vector<Request>> steps;
};

struct Visits {
    std::vector<std::string> labels;
    std::vector<Visit> visits;
};

struct Sample {
    int label;
    double ms;
    unsigned status;
    std::size_t bytes;
};

struct Settings {
    std::string host;
    std::string port;
    double seconds = 0;
    int browsers = 0;
    unsigned seed = 0;
    int threads = 2;
};

int labelIndex(Visits& visits, const std::string& label)
{
    const auto found = std::find(visits.labels.begin(), visits.labels.end(), label);
    if (found != visits.labels.end()) {
        return static_cast<int>(found - visits.labels.begin());
    }
    visits.labels.push_back(label);
    return static_cast<int>(visits.labels.size() - 1);
}

Visits readVisits(const std::string& path)
{
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    Visits result;
    Visit* current = nullptr;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::istringstream words(line);
        std::string first;
        if (!(words >> first) || first[0] == '#') {
            continue;
        }
        const auto bad = [&](const char* what) {
            throw std::runtime_error(path + ":" + std::to_string(number) + ": " + what);
        };
        if (first == "visit") {
            Visit visit;
            if (!(words >> visit.name >> visit.weight >> visit.refreshes >> visit.refreshMs >> visit.refreshFrom)) {
                bad("visit NAME WEIGHT REFRESHES REFRESH_MS REFRESH_FROM_STEP expected");
            }
            result.visits.push_back(std::move(visit));
            current = &result.visits.back();
        } else if (first == "step") {
            if (current == nullptr) {
                bad("step outside a visit");
            }
            current->steps.emplace_back();
        } else if (first == "end") {
            if (current == nullptr || current->steps.empty() || current->refreshFrom >= current->steps.size()) {
                bad("a visit needs steps, and REFRESH_FROM_STEP one of them");
            }
            current = nullptr;
        } else {
            std::string target;
            if (current == nullptr || current->steps.empty() || !(words >> target) || target[0] != '/') {
                bad("LABEL TARGET inside a step expected");
            }
            current->steps.back().push_back({labelIndex(result, first), target});
        }
    }
    if (current != nullptr || result.visits.empty()) {
        throw std::runtime_error(path + ": no visits, or the last one has no end");
    }
    return result;
}

// One simulated browser: its connections, its random choices and its samples.
class Browser {
public:
    Browser(const Settings& settings, const Visits& visits, tcp::endpoint server, int index,
            std::vector<Sample>& samples)
        : settings_(settings), visits_(visits), server_(server), samples_(samples),
          random_(settings.seed * 1000003u + static_cast<unsigned>(index))
    {
        std::vector<double> weights;
        for (const Visit& visit : visits.visits) {
            weights.push_back(visit.weight);
        }
        pick_ = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
    }

    awaitable<void> run(Clock::time_point end)
    {
        auto executor = co_await asio::this_coro::executor;
        for (int i = 0; i < CONNECTIONS_PER_BROWSER; ++i) {
            connections_.push_back(std::make_unique<beast::tcp_stream>(executor));
            open_.push_back(false);
        }
        co_await sleep(std::chrono::milliseconds(
                           std::uniform_int_distribution<int>(0, static_cast<int>(THINK_MAX.count()))(random_)),
                       end);
        while (Clock::now() < end) {
            const Visit& visit = visits_.visits[pick_(random_)];
            co_await runSteps(visit, 0, end);
            for (int r = 0; r < visit.refreshes && Clock::now() < end; ++r) {
                co_await sleep(std::chrono::milliseconds(visit.refreshMs), end);
                co_await runSteps(visit, visit.refreshFrom, end);
            }
            co_await sleep(std::chrono::milliseconds(std::uniform_int_distribution<int>(
                               static_cast<int>(THINK_MIN.count()), static_cast<int>(THINK_MAX.count()))(random_)),
                           end);
        }
        for (auto& connection : connections_) {
            beast::error_code ignored;
            connection->socket().shutdown(tcp::socket::shutdown_both, ignored);
            connection->close();
        }
    }

private:
    // Sleeps for `duration`, but not past the end of the run.
    awaitable<void> sleep(Clock::duration duration, Clock::time_point end)
    {
        asio::steady_timer timer(co_await asio::this_coro::executor, std::min(Clock::now() + duration, end));
        beast::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }

    awaitable<void> runSteps(const Visit& visit, std::size_t from, Clock::time_point end)
    {
        for (std::size_t s = from; s < visit.steps.size() && Clock::now() < end; ++s) {
            co_await runStep(visit.steps[s]);
        }
    }

    // The step's requests over up to 6 lanes, each lane one connection taking
    // the next request as soon as its previous answer is read; returns when
    // every lane is done.
    awaitable<void> runStep(const std::vector<Request>& step)
    {
        auto executor = co_await asio::this_coro::executor;
        const int lanes = std::min<int>(CONNECTIONS_PER_BROWSER, static_cast<int>(step.size()));
        auto state = std::make_shared<StepState>(executor);
        state->remaining = lanes;
        for (int lane = 0; lane < lanes; ++lane) {
            asio::co_spawn(executor, runLane(step, lane, state), asio::detached);
        }
        if (state->remaining > 0) {
            beast::error_code ec;
            co_await state->done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
    }

    struct StepState {
        explicit StepState(asio::any_io_executor executor) : done(executor, std::chrono::hours(24)) {}
        asio::steady_timer done;
        std::size_t next = 0;
        int remaining = 0;
    };

    awaitable<void> runLane(const std::vector<Request>& step, int lane, std::shared_ptr<StepState> state)
    {
        while (state->next < step.size()) {
            const Request& request = step[state->next++];
            co_await fetch(request, lane);
        }
        if (--state->remaining == 0) {
            // Expired rather than cancelled: a wait that begins after this still ends at once.
            state->done.expires_at(Clock::now() - std::chrono::seconds(1));
        }
    }

    // One request on connection `lane`; a kept-alive connection the server
    // has closed meanwhile is opened again once, as a browser does.
    awaitable<void> fetch(const Request& request, int lane)
    {
        const auto start = Clock::now();
        Sample sample{request.label, 0, 0, 0};
        for (int attempt = 0; attempt < 2; ++attempt) {
            const bool reused = open_[lane];
            if (co_await exchange(request.target, lane, sample)) {
                break;
            }
            open_[lane] = false;
            if (!reused) {
                break;
            }
        }
        sample.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        samples_.push_back(sample);
    }

    awaitable<bool> exchange(const std::string& target, int lane, Sample& sample)
    {
        beast::tcp_stream& stream = *connections_[lane];
        beast::error_code ec;
        stream.expires_after(REQUEST_TIMEOUT);
        if (!open_[lane]) {
            stream.close();
            co_await stream.async_connect(server_, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                co_return false;
            }
            open_[lane] = true;
            buffers_[lane].clear();
        }
        http::request<http::empty_body> request{http::verb::get, target, 11};
        request.set(http::field::host, settings_.host);
        request.set(http::field::user_agent, "league-night");
        request.set(http::field::accept_encoding, "gzip, deflate");
        co_await http::async_write(stream, request, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            co_return false;
        }
        http::response_parser<http::string_body> parser;
        parser.body_limit(BODY_LIMIT);
        co_await http::async_read(stream, buffers_[lane], parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            co_return false;
        }
        sample.status = parser.get().result_int();
        sample.bytes = parser.get().body().size();
        if (!parser.get().keep_alive()) {
            open_[lane] = false;
        }
        co_return true;
    }

    const Settings& settings_;
    const Visits& visits_;
    tcp::endpoint server_;
    std::vector<Sample>& samples_;
    std::mt19937 random_;
    std::discrete_distribution<std::size_t> pick_;
    std::vector<std::unique_ptr<beast::tcp_stream>> connections_;
    std::vector<bool> open_;
    beast::flat_buffer buffers_[CONNECTIONS_PER_BROWSER];
};

// Runs browsers first, first + step, ... on one io_context until they are done.
void runThread(const Settings& settings, const Visits& visits, tcp::endpoint server, int first, int step,
               Clock::time_point end, std::vector<Sample>& samples)
{
    asio::io_context context;
    std::vector<std::unique_ptr<Browser>> browsers;
    for (int index = first; index < settings.browsers; index += step) {
        browsers.push_back(std::make_unique<Browser>(settings, visits, server, index, samples));
        asio::co_spawn(context, browsers.back()->run(end), [](std::exception_ptr failure) {
            if (failure) {
                std::rethrow_exception(failure);
            }
        });
    }
    context.run();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 8 && argc != 9) {
        std::fprintf(stderr, "usage: %s HOST PORT VISITS SECONDS BROWSERS SEED OUT [THREADS]\n", argv[0]);
        return 2;
    }
    try {
        Settings settings{argv[1], argv[2], std::atof(argv[4]), std::atoi(argv[5]),
                          static_cast<unsigned>(std::strtoul(argv[6], nullptr, 10)), argc == 9 ? std::atoi(argv[8]) : 2};
        if (settings.seconds <= 0 || settings.browsers <= 0 || settings.threads <= 0) {
            std::fprintf(stderr, "SECONDS, BROWSERS and THREADS must be positive\n");
            return 2;
        }
        const Visits visits = readVisits(argv[3]);
        asio::io_context resolving;
        const tcp::endpoint server = *tcp::resolver(resolving).resolve(settings.host, settings.port).begin();

        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(settings.seconds));
        std::vector<std::vector<Sample>> samples(static_cast<std::size_t>(settings.threads));
        std::vector<std::thread> threads;
        for (int t = 0; t < settings.threads; ++t) {
            threads.emplace_back(runThread, std::cref(settings), std::cref(visits), server, t, settings.threads, end,
                                 std::ref(samples[static_cast<std::size_t>(t)]));
        }
        for (std::thread& thread : threads) {
            thread.join();
        }

        std::FILE* out = std::fopen(argv[7], "w");
        if (out == nullptr) {
            std::fprintf(stderr, "cannot write %s\n", argv[7]);
            return 1;
        }
        std::size_t total = 0;
        std::size_t failed = 0;
        for (const auto& perThread : samples) {
            for (const Sample& s : perThread) {
                std::fprintf(out, "%s\t%.3f\t%u\t%zu\n", visits.labels[static_cast<std::size_t>(s.label)].c_str(), s.ms,
                             s.status, s.bytes);
                ++total;
                failed += s.status != 200 ? 1 : 0;
            }
        }
        if (std::fclose(out) != 0) {
            std::fprintf(stderr, "cannot write %s\n", argv[7]);
            return 1;
        }
        std::fprintf(stderr, "%zu answers, %zu not 200\n", total, failed);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_LeagueNightClient: %s\n", e.what());
        return 1;
    }
}
