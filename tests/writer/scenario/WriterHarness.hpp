#pragma once

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Datagram.hpp"
#include "EventQueue.hpp"
#include "RaceServerModel.hpp"
#include "support/GameStateProbe.hpp"
#include "support/RecordedRequests.hpp"

namespace Velmora::DB {
class Connection;
}

namespace Velmora::Scenario {

// The writer as the race server meets it, through its handlers (no sockets):
// a process that starts, polls the race server every 3 s (a car-info and a
// session-info request), asks about every car slot when its game state wants
// to, and is killed at any moment, losing everything it held in memory. The
// link between the two loses, duplicates and delays datagrams, so that some
// overtake others. What each writer process received is kept for the checks.
class WriterHarness {
public:
    struct Delivery {
        // The writer process, counted from 1.
        int writer = 0;
        Util::TimePoint at{};
        Datagram datagram;
    };

    WriterHarness(EventQueue& queue, std::mt19937_64& random, DB::Connection& connection,
                  AC::GameState::Settings settings, const RaceServerModel& server);
    ~WriterHarness();

    // The race server sends `datagram`: it arrives, if at all, after a delay.
    void send(const Datagram& datagram);
    // A new writer process starts / the running one is killed.
    void startWriter();
    void killWriter();

    const std::vector<Delivery>& deliveries() const { return deliveries_; }
    // Failures the writer's handlers threw (none expected).
    const std::vector<std::string>& errors() const { return errors_; }

private:
    void arrive(const Datagram& datagram);
    void deliver(const Datagram& datagram);
    void poll(int writer);
    // Replies to the writer's request for every car slot, when it made one.
    void answerEveryCarInfo(int requestsBefore);
    std::chrono::milliseconds between(std::chrono::milliseconds low, std::chrono::milliseconds high);

    EventQueue& queue;
    std::mt19937_64& random;
    DB::Connection& connection;
    AC::GameState::Settings settings;
    const RaceServerModel& server;
    std::unique_ptr<TestSupport::GameStateProbe> writer;
    TestSupport::RecordedRequests requests;
    int instance = 0;
    std::uint8_t nextCarInfo = 0;
    std::vector<Delivery> deliveries_;
    std::vector<std::string> errors_;
};

} // namespace Velmora::Scenario
