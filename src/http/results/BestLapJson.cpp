// The best-lap answer: the chosen page and its navigation, on one line.
#include "results/BestLap.hpp"

#include "results/InlineJsonObject.hpp"

namespace Velmora::HTTP {

namespace {

// Turns one entry into one JSON object. car_class is never written out.
std::string entryJson(const BestLapEntry& entry)
{
    InlineJsonObject json;
    json.member("lap_id", entry.lap_id).member("user_id", entry.user_id).member("car_id", entry.car_id);
    json.member("time", entry.time);
    // gap and gap_per appear together, and only on entries after the first, because only those
    // entries got a gap computed.
    if (entry.gap != -1) {
        json.member("gap", entry.gap).member("gap_per", entry.gap_per);
    }
    json.member("sector_1", entry.sector_1).member("sector_2", entry.sector_2).member("sector_3", entry.sector_3);
    json.member("grip", entry.grip).member("tyre", entry.tyre, " ").member("max_speed", entry.max_speed);
    // Only the flags an entry holds are written.
    const std::pair<const char*, bool> flags[] = {
        {"car_best", entry.car_best},
        {"class_best", entry.class_best},
        {"sector_1_car_best", entry.sector_1_car_best},
        {"sector_2_car_best", entry.sector_2_car_best},
        {"sector_3_car_best", entry.sector_3_car_best},
        {"sector_1_class_best", entry.sector_1_class_best},
        {"sector_2_class_best", entry.sector_2_class_best},
        {"sector_3_class_best", entry.sector_3_class_best},
    };
    for (const auto& [key, set] : flags) {
        if (set) {
            json.member(key, true);
        }
    }
    // finished_at is written as the raw tick count of Util::TimePoint since its epoch.
    json.member("finished_at", entry.finished_at.time_since_epoch().count());
    return json.str();
}

} // namespace

std::string BestLap::toString() const
{
    // page counts from 0 inside the object but is written counting from 1. A request for page 0
    // (the last page) therefore gets back the real number, for example 3. per_page is the value
    // after it was capped.
    return InlineJsonObject()
        .rawMember("laps", inlineJsonArray(laps, entryJson))
        .member("first", first)
        .member("prev", prev)
        .member("next", next)
        .member("last", last)
        .member("page", page + 1)
        .member("per_page", per_page)
        .str();
}

} // namespace Velmora::HTTP
