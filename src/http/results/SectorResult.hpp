#pragma once

#include <cstdint>
#include <string>

#include "results/SectorResultEntry.hpp"
#include "results/StandingResult.hpp"

namespace Velmora::DB {
class Connection;
}

namespace Velmora::HTTP {

// The sector rankings of one session: for each of the three sectors, the
// entrants by their best time in it on clean laps (a time, no cut, no crash).
// Entrants without a clean timed lap are ranked last with time 0 in every
// list; an entrant with a time in sector 1 or 2 but none in sector 3 is left
// out of the sector 3 list. Lives for one request.
class SectorResult {
public:
    // The JSON text of the session's rankings by driver and car.
    static std::string buildNonTeamSectors(DB::Connection& connection, std::int64_t session_id);
    // The same by team and car.
    static std::string buildTeamSectors(DB::Connection& connection, std::int64_t session_id);

    void sort();
    void calculateGapAndInterval();
    // {  "sector1":[...], "sector2":[...], "sector3":[...]}
    std::string toString() const;
    std::string arrayToString(const StandingResult<SectorResultEntry>& list) const { return list.toString(); }

    StandingResult<SectorResultEntry> sector1;
    StandingResult<SectorResultEntry> sector2;
    StandingResult<SectorResultEntry> sector3;

private:
    static std::string build(DB::Connection& connection, std::int64_t session_id, bool byTeam);
};

} // namespace Velmora::HTTP
