/*
 * Serialises stint results to JSON. StintResultEntry::toString lists its stints, each
 * DriverStintEntry lists its laps, and each lap receives its stint's best time so it can mark
 * itself. calculateAverage must run after laps and best_lap_time are set, because toJson only
 * reads the stored average and gap.
 */
#include "results/StintResultEntry.hpp"

#include "results/ResultJson.hpp"

namespace Velmora::HTTP {

std::string StintLapEntry::toJson(std::int32_t best_lap_time) const
{
    ResultObject lap;
    lap.member("lap_id", lap_id)
        .member("lap_time", lap_time)
        .member("sector_1", sector_1)
        .member("sector_2", sector_2)
        .member("sector_3", sector_3)
        .member("grip", double{grip})
        .member("tyre", tyre)
        .member("avg_speed", avg_speed)
        .member("max_speed", max_speed)
        .member("cuts", cuts)
        .member("crashes", crashes)
        .member("car_crashes", car_crashes)
        .member("finish_at", finish_at.time_since_epoch().count());
    // A lap is flagged only when it equals the stint's best time and has no cuts or crashes, so
    // two clean laps with the same best time are both flagged.
    if (lap_time == best_lap_time && cuts == 0 && crashes == 0 && car_crashes == 0) {
        lap.member("best_lap", 1);
    }
    return lap.close();
}

void DriverStintEntry::calculateAverage()
{
    if (laps.empty()) {
        return;
    }
    // The sum is kept in 64 bits so that many int32 lap times cannot overflow it; e.g. 90000,
    // 91000 and 92000 sum to 273000 and average 91000, with integer division truncating any
    // remainder.
    std::int64_t sum = 0;
    for (const StintLapEntry& lap : laps) {
        sum += lap.lap_time;
    }
    avg_lap_time = static_cast<std::int32_t>(sum / static_cast<std::int64_t>(laps.size()));
    // Without a best lap the gap keeps GapEncoding::NONE; e.g. an average of 91000 and a best of
    // 90000 give a gap of 1000.
    if (best_lap_time != 0) {
        avg_lap_gap = avg_lap_time - best_lap_time;
    }
}

std::string DriverStintEntry::toJson() const
{
    ResultObject stint;
    // The driver of each stint is written only in a team answer, where it can differ from stint to
    // stint.
    if (user_id != -1) {
        stint.member("user_id", user_id);
    }
    // Each lap's JSON gets this stint's best time for its best_lap flag.
    const std::string lapList = resultList(laps, JsonSpacing::SPACED,
                                           [this](const StintLapEntry& lap) { return lap.toJson(best_lap_time); });
    return stint.member("total_laps", total_laps)
        .member("valid_laps", valid_laps)
        .member("best_lap_time", best_lap_time)
        .member("avg_lap_time", avg_lap_time)
        .gapMember("avg_lap_gap", avg_lap_gap)
        .rawMember("laps", lapList)
        .close();
}

std::string StintResultEntry::toString() const
{
    const std::string stintList =
        resultList(stints, JsonSpacing::SPACED, [](const DriverStintEntry& stint) { return stint.toJson(); });
    return ResultObject().entrant(team_id, user_id).member("car_id", car_id).rawMember("stints", stintList).close();
}

} // namespace Velmora::HTTP
