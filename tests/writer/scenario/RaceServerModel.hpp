#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Datagram.hpp"
#include "EventQueue.hpp"

namespace Velmora::Scenario {

// A race server as a league's writer meets it, in virtual time: practice,
// qualifying and race in a loop (a race with its countdown), a results screen
// after each end, drivers who join, leave and come back, laps, admin restarts
// at any moment (the countdown included), and the race server process
// restarted now and then. Everything it sends goes through `emit`; it answers
// the writer's requests through sessionInfo and carInfo. What it ran is kept
// as the truth the checks compare the database with.
class RaceServerModel {
public:
    // The car slots (the race server's MAX_CLIENTS).
    static constexpr std::uint8_t SLOTS = 8;

    // One run of a session: an admin restart or a looping practice starts another.
    struct Run {
        std::uint8_t index = 0;
        std::uint8_t type = 0; // the race server's 1, 2, 3
        std::string name;
        Util::TimePoint openedAt{};
        // Elapsed time 0: a race's green light.
        Util::TimePoint start{};
        std::optional<Util::TimePoint> endedAt;
    };
    struct Lap {
        int run = -1;
        std::int64_t driver = 0;
        std::uint8_t slot = 0;
        // Unique within a scenario: a stored lap is found by it.
        std::uint32_t time = 0;
        Util::TimePoint completedAt{};
    };

    using Emit = std::function<void(const Datagram&)>;

    // Runs until `end`: nothing starts after it.
    RaceServerModel(EventQueue& queue, std::mt19937_64& random, Emit emit, Util::TimePoint end);

    void start();

    // The replies to the writer's requests at this moment; none while the
    // race server process restarts.
    std::optional<Datagram> sessionInfo() const;
    std::optional<Datagram> carInfo(std::uint8_t slot) const;

    const std::vector<Run>& runs() const { return runs_; }
    const std::vector<Lap>& laps() const { return laps_; }

private:
    enum class Phase { DOWN, COUNTDOWN, RUNNING, RESULTS };
    struct Driver {
        std::uint8_t slot = 0;
        std::int64_t steamId = 0;
        std::u32string name;
        std::chrono::milliseconds pace{};
        bool connected = false;
        // Changes whenever the driver leaves or a run opens or ends: laps
        // scheduled for the driver before are void.
        int generation = 0;
        // Counts the driver's connections: a leave scheduled for an earlier one is void.
        int connection = 0;
        std::uint16_t lapsInRun = 0;
        Util::TimePoint lapStart{};
        bool finished = false;
    };
    struct SessionPlan {
        std::uint8_t type = 0;
        std::string name;
        std::chrono::milliseconds duration{}; // practice and qualifying
        std::uint16_t laps = 0;               // race
        std::chrono::seconds wait{};          // race countdown
    };

    std::chrono::milliseconds between(std::chrono::milliseconds low, std::chrono::milliseconds high);
    bool chance(double p);
    bool current(int run) const { return run == currentRun && phase != Phase::DOWN; }

    void openRun(std::uint8_t index);
    void goGreen(int run);
    void endRun(int run);
    void restartServer();
    void connect(std::size_t driver);
    void leave(std::size_t driver, int connection);
    // The driver leaves the pits at `from` and completes laps from then on.
    void startDriving(std::size_t driver, Util::TimePoint from);
    void scheduleLap(std::size_t driver);
    void completeLap(std::size_t driver, int generation, int run, std::uint32_t time);
    void endRaceWhenAllFinished(int run);

    Datagram datagram(Datagram::Kind kind) const;
    AC::UDP::Session sessionPacket(const Run& run) const;

    EventQueue& queue;
    std::mt19937_64& random;
    Emit emit;
    Util::TimePoint end;
    std::vector<SessionPlan> plan;
    std::vector<Driver> drivers;
    std::vector<Run> runs_;
    std::vector<Lap> laps_;
    std::set<std::uint32_t> lapTimesUsed;
    Phase phase = Phase::DOWN;
    int currentRun = -1;
};

} // namespace Velmora::Scenario
