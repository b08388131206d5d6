#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "results/BestLapEntry.hpp"

namespace Velmora::DB {
class Connection;
}

namespace Velmora::HTTP {

// The best-lap ranking of one event, or of every event on one track
// configuration, over a list of cars: the best clean lap of each driver in
// each car, ranked by lap time, one page of it with the gaps to the overall
// best lap, and the colour flags of the best laps and sectors per car and per
// car class over the whole ranking.
//
// Lives for one request on one database thread; nothing is shared.
class BestLap {
public:
    // Entry index in `all_laps` and sector time of the best sector so far.
    using SectorBest = std::pair<std::size_t, std::int32_t>;
    using CarSectorBests = std::unordered_map<std::int64_t, SectorBest>;
    using ClassSectorBests = std::unordered_map<std::string, SectorBest>;

    explicit BestLap(std::uint64_t per_page) : per_page(per_page) {}

    // Read the ranking and prepare page `page` (1 the first, 0 the last) of
    // `perPage` entries. No cars select nothing. Database errors throw.
    void fetchFromEventAndCars(DB::Connection& connection, std::int64_t eventId, const std::vector<std::int64_t>& carIds,
                               std::uint64_t page, std::uint64_t perPage);
    void fetchFromTrackAndCars(DB::Connection& connection, std::int64_t trackConfigId,
                               const std::vector<std::int64_t>& carIds, std::uint64_t page, std::uint64_t perPage);

    // Chooses the page, sets the navigation flags, sorts and annotates the
    // ranking once and copies the page's entries with their gaps into `laps`.
    // A page beyond the last, and any page of 0 entries, is empty with every
    // flag 0 (the routes refuse 0 entries per page).
    void preparePagination(std::uint64_t page, std::uint64_t perPage);
    // Sets the car, class and sector flags of the entries of the sorted `all_laps`.
    void prepareColorAnnotation();
    // Records entry `index` as the best of its car and of its class for one
    // sector where its time is strictly smaller than the one stored. A sector
    // time of 0 is not known (a lost sector datagram): it never counts.
    static void updateSectorColorAnnotation(std::size_t index, const BestLapEntry& entry, std::int32_t sectorTime,
                                            CarSectorBests& carBests, ClassSectorBests& classBests);

    // The answer's JSON text, on one line.
    std::string toString() const;

    std::vector<BestLapEntry> all_laps; // the whole ranking
    std::vector<BestLapEntry> laps;     // copies of the chosen page's entries, with gaps
    std::uint64_t page = 0;             // chosen page, counted from 0
    std::uint64_t per_page;
    bool sorted = false;
    bool first = false;
    bool prev = false;
    bool next = false;
    bool last = false;
};

} // namespace Velmora::HTTP
