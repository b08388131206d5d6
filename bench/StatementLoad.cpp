// A route's statements alone, at the concurrency its load runs with: N
// connections of MariaDB's own client (no web server, no answer built), each
// sending the statements of one request in turn, as fast as they are
// answered. The floor a load script divides a route's figures by.
//
//   bench_StatementLoad DATABASE FILE CONNECTIONS DURATION
//
// FILE holds the statements of one request, one a line. DURATION is "10s"
// (a 2 s warm-up first, then 10 s measured) or "20x" (20 requests on each
// connection, no warm-up: for statements that follow a write, run once each).
// The server is the private test server (VELMORA_TEST_DB_HOST, _PORT, _USER,
// _PASSWORD, as `scripts/db start` exports them).
//
// Prints one line: "<requests/s> <p50 ms> <p99 ms> <max ms> <errors>"; a
// request whose statement failed counts as an error (the first message goes
// to standard error).
// A plain program, not a Google Benchmark.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "NativeClient.hpp"
#include "support/TestDatabase.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Load {
    std::vector<std::string> statements;
    int connections = 1;
    std::chrono::seconds warmUp{0};
    std::chrono::seconds measured{0}; // when zero: `requests` on each connection
    int requests = 0;
};

std::vector<std::string> readStatements(const std::string& path)
{
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::vector<std::string> statements;
    for (std::string line; std::getline(in, line);) {
        if (line.find_first_not_of(" \t\r") != std::string::npos) {
            statements.push_back(line);
        }
    }
    if (statements.empty()) {
        throw std::runtime_error(path + " holds no statement");
    }
    return statements;
}

struct Outcome {
    std::vector<double> ms;
    long errors = 0;
    std::string firstError;
};

// One connection's requests: timed only once `measuredFrom` has come.
Outcome runConnection(const Velmora::DB::ConnectionConfig& settings, const Load& load, Clock::time_point measuredFrom,
                      Clock::time_point until)
{
    Outcome outcome;
    Velmora::Bench::NativeClient client(settings);
    for (int done = 0;; ++done) {
        const auto before = Clock::now();
        if (load.measured.count() == 0 ? done == load.requests : before >= until) {
            break;
        }
        try {
            for (const std::string& sql : load.statements) {
                client.run(sql);
            }
        } catch (const std::exception& e) {
            if (outcome.errors++ == 0) {
                outcome.firstError = e.what();
            }
            continue;
        }
        if (before >= measuredFrom) {
            outcome.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        }
    }
    return outcome;
}

void measure(const Velmora::DB::ConnectionConfig& settings, const Load& load)
{
    const auto start = Clock::now();
    const auto measuredFrom = start + load.warmUp;
    const auto until = measuredFrom + load.measured;
    std::vector<Outcome> outcomes(static_cast<std::size_t>(load.connections));
    std::vector<std::thread> threads;
    std::mutex failure;
    std::string connectError;
    for (auto& outcome : outcomes) {
        threads.emplace_back([&, &mine = outcome] {
            try {
                mine = runConnection(settings, load, measuredFrom, until);
            } catch (const std::exception& e) {
                std::lock_guard lock(failure);
                connectError = e.what();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    if (!connectError.empty()) {
        throw std::runtime_error(connectError);
    }
    const double seconds = load.measured.count() != 0
                               ? std::chrono::duration<double>(load.measured).count()
                               : std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> ms;
    long errors = 0;
    for (const Outcome& o : outcomes) {
        ms.insert(ms.end(), o.ms.begin(), o.ms.end());
        errors += o.errors;
        if (!o.firstError.empty()) {
            std::fprintf(stderr, "bench_StatementLoad: %s\n", o.firstError.c_str());
        }
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) {
        return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))];
    };
    std::printf("%.1f %.2f %.2f %.2f %ld\n", static_cast<double>(ms.size()) / seconds, at(0.50), at(0.99),
                ms.empty() ? 0.0 : ms.back(), errors);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_StatementLoad DATABASE FILE CONNECTIONS DURATION(10s|20x)\n");
        return 2;
    }
    try {
        Load load;
        load.statements = readStatements(argv[2]);
        load.connections = std::max(1, std::stoi(argv[3]));
        const std::string duration = argv[4];
        const int amount = std::stoi(duration);
        if (duration.back() == 'x') {
            load.requests = amount;
        } else if (duration.back() == 's') {
            load.warmUp = std::chrono::seconds(2);
            load.measured = std::chrono::seconds(amount);
        } else {
            throw std::runtime_error("DURATION must end in s (seconds) or x (requests): " + duration);
        }
        Velmora::DB::ConnectionConfig settings = Velmora::TestSupport::testServerSettings();
        settings.database = argv[1];
        mysql_library_init(0, nullptr, nullptr);
        measure(settings, load);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_StatementLoad: %s\n", e.what());
        return 1;
    }
}
