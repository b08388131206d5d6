// The writer against a model of its race server, seed by seed: random
// evenings of sessions of every type, ends, admin restarts at any moment,
// race server restarts, datagrams lost, duplicated and overtaken, the writer
// killed and restarted, the web server's stale close. After each, every
// session the race server ran has one row, every lap the writer received is
// stored once in its session's row, no finished row keeps a stint open and no
// row exists that no session ran (see ScenarioCheck).
//
// VELMORA_SCENARIO_SEEDS sets how many seeds run (seeds 1 to n), and
// VELMORA_SCENARIO_SEED runs one seed alone with its whole trace on failure.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScenarioRun.hpp"
#include "support/LifecycleFixture.hpp"
#include "support/LogCapture.hpp"

using namespace Velmora;

namespace {

constexpr std::uint64_t DEFAULT_SEEDS = 200;

// Seeds that found a fault once: each stays a case of its own.
constexpr std::uint64_t FOUND_FAULTS[] = {0};

std::uint64_t fromEnvironment(const char* name, std::uint64_t fallback)
{
    const char* value = std::getenv(name);
    return value == nullptr || *value == '\0' ? fallback : std::stoull(value);
}

class ScenarioTest : public TestSupport::LifecycleFixture {
protected:
    // Runs `seed` under a race server name of its own; true when it passed.
    bool passes(std::uint64_t seed, bool withTrace)
    {
        AC::GameState::Settings settings = settingsFor("Scenario " + std::to_string(seed));
        settings.raceServer = "Scenario Server " + std::to_string(seed) + "@127.0.0.1:11000";
        Scenario::ScenarioResult result;
        {
            TestSupport::LogCapture quiet;
            result = Scenario::runScenario(seed, connection, settings);
        }
        if (result.faults.empty()) {
            return true;
        }
        std::string report = "seed " + std::to_string(seed) + " (VELMORA_SCENARIO_SEED=" + std::to_string(seed) +
                             " repeats it):";
        for (const std::string& fault : result.faults) {
            report += "\n  " + fault;
        }
        if (withTrace) {
            for (const std::string& line : result.trace) {
                report += "\n    " + line;
            }
        }
        ADD_FAILURE() << report;
        return false;
    }
};

} // namespace

TEST_F(ScenarioTest, EverySessionHasOneRowAndEveryLapItsPlace)
{
    if (const std::uint64_t one = fromEnvironment("VELMORA_SCENARIO_SEED", 0); one != 0) {
        passes(one, true);
        return;
    }
    const std::uint64_t seeds = fromEnvironment("VELMORA_SCENARIO_SEEDS", DEFAULT_SEEDS);
    int failed = 0;
    for (std::uint64_t seed = 1; seed <= seeds && failed < 5; ++seed) {
        failed += passes(seed, false) ? 0 : 1;
    }
}

TEST_F(ScenarioTest, SeedsThatFoundAFault)
{
    for (const std::uint64_t seed : FOUND_FAULTS) {
        if (seed != 0) {
            passes(seed, false);
        }
    }
}
