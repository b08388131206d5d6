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

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScenarioRun.hpp"
#include "support/LifecycleFixture.hpp"
#include "support/LogCapture.hpp"

using namespace Velmora;

namespace {

constexpr std::uint64_t DEFAULT_SEEDS = 200;

// Seeds that found a fault of an earlier writer: each stays a case of its own,
// whatever number of seeds the run is given.
//  1, 9, 14: one session in two runs' row (a start "within a minute");
//  3: laps completed before their driver was known, dropped;
//  7, 16: the race's laps in the qualifying's row (its end and the race's
//     announcement both lost, the held session never compared with reports).
constexpr std::uint64_t FOUND_FAULTS[] = {1, 3, 7, 9, 14, 16};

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
        if (std::find(std::begin(FOUND_FAULTS), std::end(FOUND_FAULTS), seed) == std::end(FOUND_FAULTS)) {
            failed += passes(seed, false) ? 0 : 1;
        }
    }
}

TEST_F(ScenarioTest, SeedsThatFoundAFault)
{
    for (const std::uint64_t seed : FOUND_FAULTS) {
        passes(seed, true);
    }
}
