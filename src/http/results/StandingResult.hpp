#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "results/ResultJson.hpp"

namespace Velmora::DB {
class Connection;
}

namespace Velmora::HTTP {

// One result table of a session (race or qualifying standings, the lap
// chart, one sector's ranking): its entries, in row order until sorted, and
// the gaps and intervals between them. Everything lives for one request.
//
// What an Entry provides:
//   std::string toJson() const and static constexpr JsonSpacing LIST_SPACING: toString;
//   bool operator<(const Entry&) const, true when it is classified first: sort;
//   std::int64_t gap, interval and std::int64_t distanceBehind(const Entry& ahead) const,
//   GapEncoding::NONE when there is none: calculateGapAndInterval.
template <typename Entry>
class StandingResult {
public:
    // The JSON text of a session's table of this kind: one entry per driver
    // and car, or per team (and car) in a team event. Each kind of table
    // defines `build` in the file of its statements.
    static std::string build(DB::Connection& connection, std::int64_t session_id, bool byTeam);
    static std::string buildNonTeamStanding(DB::Connection& connection, std::int64_t session_id)
    {
        return build(connection, session_id, false);
    }
    static std::string buildTeamStanding(DB::Connection& connection, std::int64_t session_id)
    {
        return build(connection, session_id, true);
    }

    // Into classification order. Every kind's order is complete (ids after
    // the ranked values), so it never rests on the order of the rows.
    void sort() { std::stable_sort(entries.begin(), entries.end()); }

    // Every entry but the first gets its distance to the first (gap) and to
    // the one just ahead (interval); the first keeps NONE in both.
    void calculateGapAndInterval()
    {
        for (std::size_t i = 1; i < entries.size(); ++i) {
            entries[i].gap = entries[i].distanceBehind(entries.front());
            entries[i].interval = entries[i].distanceBehind(entries[i - 1]);
        }
    }

    // The JSON list of the entries.
    std::string toString() const
    {
        return resultList(entries, Entry::LIST_SPACING, [](const Entry& entry) { return entry.toJson(); });
    }

    std::vector<Entry> entries;
};

} // namespace Velmora::HTTP
