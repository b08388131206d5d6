#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Velmora::TestSupport {

// A lane point: ground-plane x and y (stored as the file's x and z) and the
// distance along the lane.
struct LanePoint {
    float x = 0;
    float y = 0;
    float distance = 0;
};

// Distances from a racing-line point to its two track edges.
struct SideDistances {
    float left = 0;
    float right = 0;
};

// An AI lane file as it will be written. The stored* fields replace the true
// counts, to make corrupt or inconsistent files.
struct AiLane {
    std::vector<LanePoint> points;
    std::vector<SideDistances> sides; // fast lane only, one per detail record
    std::optional<std::int32_t> storedPointCount;
    std::optional<std::int32_t> storedDetailCount;

    // pit_lane.ai: header and point records.
    std::string pitLaneBytes() const;
    // fast_lane.ai: header, point records, detail count and one detail record per entry of `sides`.
    std::string fastLaneBytes() const;
};

} // namespace Velmora::TestSupport
