#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ac/GameState.hpp"

namespace Velmora::DB {
class Connection;
}

namespace Velmora::Scenario {

// One scenario from one seed: a race server (RaceServerModel) and its writer
// (WriterHarness, killed and restarted at random, some of its absences long
// enough for the web server to close its session), for about an hour of a
// league's evening in virtual time, with the web server's stale close every
// 20 s. Then the database is checked (checkScenario).
struct ScenarioResult {
    std::vector<std::string> faults;
    // What happened, line by line, for a failing seed.
    std::vector<std::string> trace;
};

// `settings`: the game state's settings for this race server (folders, event
// name, race server name); the clock is the scenario's.
ScenarioResult runScenario(std::uint64_t seed, DB::Connection& connection, const AC::GameState::Settings& settings);

} // namespace Velmora::Scenario
