/*
 * Starts `clients` threads, each with its own HttpClient on `port`, that request every target in
 * order for `rounds` rounds and pass each answer to `check`, which returns non-empty text for a
 * fault. Faults are collected under a mutex and returned once all threads have joined; an empty
 * result means every answer passed.
 */
#include "support/http/ConcurrentFetch.hpp"

#include <exception>
#include <mutex>
#include <thread>

#include "support/http/HttpClient.hpp"

namespace Velmora::TestSupport {

std::vector<std::string> fetchTogether(std::uint16_t port, const std::vector<std::string>& targets, int clients,
                                       int rounds, const AnswerCheck& check)
{
    std::mutex mutex;
    std::vector<std::string> faults;
    // The lock is needed because the threads report at the same time.
    const auto fault = [&](int client, const std::string& target, const std::string& what) {
        const std::lock_guard lock(mutex);
        faults.push_back("client " + std::to_string(client) + ", " + target + ": " + what);
    };
    std::vector<std::thread> threads;
    for (int client = 0; client < clients; ++client) {
        // `client` is captured by value because the loop changes it; the by-reference captures
        // hold because every thread is joined before they go out of scope.
        threads.emplace_back([&, client] {
            // `asked` records the current step, so an exception names the target it failed on, or
            // "connecting" when the constructor threw.
            std::string asked = "connecting";
            try {
                HttpClient connection(port);
                for (int round = 0; round < rounds; ++round) {
                    for (const std::string& target : targets) {
                        asked = target;
                        if (const std::string wrong = check(target, connection.request(target)); !wrong.empty()) {
                            fault(client, target, wrong);
                            // A client stops at its first fault, while the others carry on.
                            return;
                        }
                    }
                }
            } catch (const std::exception& e) {
                fault(client, asked, std::string("no answer: ") + e.what());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return faults;
}

} // namespace Velmora::TestSupport
