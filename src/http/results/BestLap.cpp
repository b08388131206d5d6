// Paging of the best-lap ranking and its colour flags.
#include "results/BestLap.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>

namespace Velmora::HTTP {

namespace {

// Where the chosen page starts in the ranking of `count` entries: page 1 is
// the first, page 0 the last. A page beyond the last starts at `count` (its
// start would not even fit in 64 bits for the highest page numbers), and so
// does every page of 0 entries, which has no last page to find.
std::pair<std::uint64_t, std::uint64_t> pageAndStart(std::uint64_t requested, std::uint64_t perPage,
                                                     std::uint64_t count)
{
    // With 0 entries per page, no page has any entries, so start is always count and the caller
    // returns an empty page. The page number is still recorded: requested 3 gives page 2, and
    // requested 0 gives page 0.
    if (perPage == 0) {
        return {requested == 0 ? 0 : requested - 1, count};
    }
    if (requested >= 1) {
        const std::uint64_t page = requested - 1;
        // Comparing the page with count / perPage first keeps page * perPage from overflowing.
        // Example: count 25, perPage 10 and requested 3 give page 2 and start 20, while requested
        // 4 gives page 3 and start 25, which is empty.
        return {page, page <= count / perPage ? page * perPage : count};
    }
    // Here page 0 was asked for and every entry fits on one page. A count of 0 also lands here and
    // gives start 0, which the caller treats as empty.
    if (perPage >= count) {
        return {0, 0};
    }
    // Example: count 25, perPage 10 gives lastPage 24 / 10 = 2 and start 20. With count 20,
    // lastPage is 19 / 10 = 1 and start is 10, so the last page is never empty.
    const std::uint64_t lastPage = (count - 1) / perPage;
    return {lastPage, lastPage * perPage};
}

} // namespace

void BestLap::preparePagination(std::uint64_t requested, std::uint64_t perPage)
{
    laps.clear();
    const std::uint64_t count = all_laps.size();
    std::uint64_t start = 0;
    std::tie(page, start) = pageAndStart(requested, perPage, count);
    // On an empty page, laps stays cleared and the navigation flags keep whatever values they held
    // before.
    if (start >= count) {
        return;
    }
    const std::uint64_t end = start + perPage;
    // Example: start 20, end 30 and count 25 set first and prev, but not next or last.
    first = prev = start > 0;
    next = last = end < count;
    // The sort runs once per object, and the colour annotation below depends on it: the first lap
    // seen for each car or class is that car's or class's best.
    if (!sorted) {
        std::sort(all_laps.begin(), all_laps.end());
        sorted = true;
    }
    prepareColorAnnotation();

    // The ranking is not empty here, because start < count.
    const std::int32_t bestTime = all_laps.front().time;
    for (std::uint64_t c = start; c < end && c < count; ++c) {
        BestLapEntry& entry = laps.emplace_back(all_laps[c]);
        // The overall best lap keeps gap -1, so its JSON has no gap at all.
        if (c == 0) {
            continue;
        }
        // The difference is formed in 64 bits. Example: 91,250 − 90,000 gives gap 1250 and gap_per
        // ≈ 0.0139.
        entry.gap = static_cast<std::int32_t>(std::int64_t{entry.time} - bestTime);
        if (bestTime != 0) {
            entry.gap_per = static_cast<float>(entry.gap) / static_cast<float>(bestTime);
        }
    }
}

void BestLap::prepareColorAnnotation()
{
    // all_laps is sorted at this point, so insert(...).second is true only for each car's and each
    // class's fastest lap.
    std::unordered_set<std::int64_t> carsSeen;
    std::unordered_set<std::string> classesSeen;
    std::array<CarSectorBests, 3> carSectors;
    std::array<ClassSectorBests, 3> classSectors;
    for (std::size_t i = 0; i < all_laps.size(); ++i) {
        BestLapEntry& entry = all_laps[i];
        entry.car_best = carsSeen.insert(entry.car_id).second;
        entry.class_best = classesSeen.insert(entry.car_class).second;
        updateSectorColorAnnotation(i, entry, entry.sector_1, carSectors[0], classSectors[0]);
        updateSectorColorAnnotation(i, entry, entry.sector_2, carSectors[1], classSectors[1]);
        updateSectorColorAnnotation(i, entry, entry.sector_3, carSectors[2], classSectors[2]);
    }
    // Member pointers let one loop set all three sectors' flags.
    constexpr std::array carFlags{&BestLapEntry::sector_1_car_best, &BestLapEntry::sector_2_car_best,
                                  &BestLapEntry::sector_3_car_best};
    constexpr std::array classFlags{&BestLapEntry::sector_1_class_best, &BestLapEntry::sector_2_class_best,
                                    &BestLapEntry::sector_3_class_best};
    for (std::size_t sector = 0; sector < 3; ++sector) {
        for (const auto& [car, best] : carSectors[sector]) {
            // best.first is the index of the entry with that car's smallest sector time.
            all_laps[best.first].*carFlags[sector] = true;
        }
        for (const auto& [carClass, best] : classSectors[sector]) {
            all_laps[best.first].*classFlags[sector] = true;
        }
    }
}

void BestLap::updateSectorColorAnnotation(std::size_t index, const BestLapEntry& entry, std::int32_t sectorTime,
                                          CarSectorBests& carBests, ClassSectorBests& classBests)
{
    if (sectorTime == 0) {
        return; // not known, so never the best
    }
    // try_emplace stores the first time it sees a key. After that, only a strictly smaller time
    // replaces the stored one, so a tie keeps the entry that ranks higher.
    const auto record = [&](auto& bests, const auto& key) {
        const auto [stored, inserted] = bests.try_emplace(key, index, sectorTime);
        if (!inserted && sectorTime < stored->second.second) {
            stored->second = {index, sectorTime};
        }
    };
    record(carBests, entry.car_id);
    record(classBests, entry.car_class);
}

} // namespace Velmora::HTTP
