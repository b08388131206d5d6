#pragma once

#include <string>
#include <vector>

#include "RaceServerModel.hpp"
#include "WriterHarness.hpp"

namespace Velmora::DB {
class Connection;
}

namespace Velmora::Scenario {

// What the database must hold after a scenario, compared with what the race
// server ran and what each writer process received:
// - every row is a session run of the race server (none that no session ran),
//   and every run a writer heard of (its new-session packet or a session-info
//   reply about it) has exactly one row;
// - every stored lap is a lap the race server reported, stored once, in its
//   run's row, under its driver;
// - every lap a writer received while it knew the lap's session (the last
//   session it heard of, not ended to it) is stored, when the writer knew the
//   lap's driver in its car slot then or learnt it from a car-info reply before
//   the slot, the session or the writer changed;
// - no stint stays open in a finished row, and a finished row ends neither
//   before its start nor before its last lap.
// Answers one line per fault.
// Times in the lines count from `origin`.
std::vector<std::string> checkScenario(DB::Connection& connection, const std::string& raceServer,
                                       const RaceServerModel& server,
                                       const std::vector<WriterHarness::Delivery>& deliveries,
                                       Util::TimePoint origin);

} // namespace Velmora::Scenario
