#pragma once

#include <cstdint>

// How far a result entry is behind a reference entry ahead of it, as the
// answers write gaps and intervals: one integer, -1 for none. Everything is
// 64-bit: the totals of a long race add up many milliseconds.
namespace Velmora::HTTP::GapEncoding {

// No gap or interval; the answer then leaves the key out.
inline constexpr std::int64_t NONE = -1;

// A race distance packed into one integer that keeps time and laps apart. On
// the reference's lap count: twice the milliseconds behind (even). On fewer
// laps: twice the laps behind plus one (odd). A reader takes value / 2
// milliseconds from an even value and (value - 1) / 2 laps from an odd one.
constexpr std::int64_t lapsAndTimeBehind(std::int64_t laps, std::int64_t totalTime, std::int64_t referenceLaps,
                                         std::int64_t referenceTotalTime)
{
    if (laps == referenceLaps) {
        return 2 * (totalTime - referenceTotalTime);
    }
    return 2 * (referenceLaps - laps) + 1;
}

// Milliseconds behind a best time; NONE when either side has no time (0).
constexpr std::int64_t timeBehind(std::int64_t time, std::int64_t referenceTime)
{
    if (time == 0 || referenceTime == 0) {
        return NONE;
    }
    return time - referenceTime;
}

} // namespace Velmora::HTTP::GapEncoding
