#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/Vector2.hpp"
#include "content/ContentRoots.hpp"
#include "trackmap/PitBoundary.hpp"

namespace Velmora {

// The track edges and the pit-lane path of one track layout, read from its AI
// lane files, with the layout's pit entry and exit lines.
class TrackMap {
public:
    // A lane point: ground-plane x and y (the file's x and z) and the distance
    // along the lane stored with it.
    struct TrackPoint {
        float x = 0;
        float y = 0;
        float distance = 0;

        Geometry::Point point() const { return {x, y}; }
    };

    // Both track edges beside one racing-line point.
    struct SideLanePoint {
        TrackPoint left;
        TrackPoint right;
    };

    // Half the least length of a pit entry or exit line.
    static constexpr float PIT_LINE_MIN_HALF_LENGTH = 12.0f;
    // The line below the numbers of every pit-boundary file the writer and
    // the track tool write: the reading of surfaces.ini it was computed under,
    // and that models were read for it (neither writes a file without one). A
    // cached file without it was written by an earlier version: under an older
    // reading it may hold another pit lane's lines or miss it, and an all-zero
    // one may stand for a layout that had no model then. The writer computes
    // it again, once the models are there.
    static constexpr std::string_view PIT_BOUNDARY_NOTE =
        "# pit surfaces: CSPFACE_<n> is surface n; a repeated KEY or IS_PITLANE counts as last given; "
        "computed from models that were read";

    PitBoundary pitBoundary;
    std::vector<SideLanePoint> sideLanes;
    std::vector<TrackPoint> pitLane;

    // An empty map: no track, no pit lane, no boundary.
    TrackMap() = default;

    // Reads the layout's fast_lane.ai and pit_lane.ai ("Cannot open file: "
    // when one is missing), trims the pit lane to its part off the track and
    // obtains the pit boundary: from the cache file when `useCache` (computing
    // and writing it when there is none or it lacks PIT_BOUNDARY_NOTE, unless
    // the layout has no model to read or a layout file could not be read),
    // else always computed, and then a layout without a model to read or with
    // a file that cannot be read is an error rather than no boundary.
    // The files are found below `roots`.
    TrackMap(const Util::ContentRoots& roots, const std::string& track, const std::string& config, bool useCache);

    // The quad (the stretch between side points i-1 and i, quad 0 closing the
    // lap) that contains `point`, searching from quad `startIndex` onwards.
    std::optional<std::size_t> isOnTrack(const Geometry::Point& point, std::size_t startIndex) const;

    // The smallest distance from `point` to a vertex of `polyline`; 1e9 for a
    // polyline of fewer than two points.
    static float distanceFromPolyLine(const Geometry::Point& point, const std::vector<TrackPoint>& polyline);

    // Whether the ray from `point` towards growing x (to x = 1e9) crosses the
    // segment from `a` to `b`.
    static bool pointIntersectsSegment(const Geometry::Point& point, const Geometry::Point& a, const Geometry::Point& b);

private:
    bool quadContains(std::size_t quad, const Geometry::Point& point) const;
    void trimPitLane();
    void obtainPitBoundary(const Util::ContentRoots& roots, const std::string& track, const std::string& config,
                           bool useCache);
    PitBoundary cachedOrComputed(const Util::ContentRoots& roots, const std::string& track,
                                 const std::string& config) const;
    // Computes the boundary and caches it at `path`, unless the layout has no
    // model to read or a layout file could not be read: then nothing is
    // written, and a `previous` boundary (from a file an earlier version
    // wrote) serves.
    PitBoundary computeAndCache(const Util::ContentRoots& roots, const std::string& track, const std::string& config,
                                const std::filesystem::path& path, const PitBoundary& previous) const;
};

} // namespace Velmora
