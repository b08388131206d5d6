/*
 * Builds a layout's map from its AI lanes. The constructor reads the side lanes first, because
 * trimPitLane asks isOnTrack about them. It then trims the pit path, and only after that obtains
 * the pit boundary, which is computed from the trimmed path. isOnTrack tests each quad with
 * quadContains, an even-odd count of crossings by a rightward ray through pointIntersectsSegment.
 * cachedOrComputed and computeAndCache choose between a cache file marked with PIT_BOUNDARY_NOTE
 * and a fresh computePitLaneBoundary result, and rewrite the file when it is missing or unmarked.
 */
#include "trackmap/TrackMap.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "content/ContentPaths.hpp"
#include "geometry/GeometryUtil.hpp"
#include "trackmap/AiLanes.hpp"
#include "trackmap/PitLaneBoundary.hpp"
#include "util/Util.hpp"

namespace Velmora {

namespace {

// This is both the starting value of the minimum searches here and the x end of the ray cast by
// pointIntersectsSegment, so a ray reaches only edges lying at x below 1e9.
constexpr float FAR_AWAY = 1e9f;

float distanceBetween(const Geometry::Point& a, const Geometry::Point& b)
{
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

} // namespace

TrackMap::TrackMap(const Util::ContentRoots& roots, const std::string& track, const std::string& config, bool useCache)
{
    sideLanes = TrackMapUtil::readSideLanes(Util::constructTrackFastLanePath(roots, track, config));
    const std::filesystem::path pitPath = Util::constructTrackPitLanePath(roots, track, config);
    std::ifstream pitFile(pitPath, std::ios::binary);
    if (!pitFile.is_open()) {
        throw std::runtime_error("Cannot open file: " + pitPath.string());
    }
    pitLane = TrackMapUtil::readSingleLane(pitFile);
    // Trimming must come before the boundary, because the boundary is computed from the trimmed
    // path.
    trimPitLane();
    obtainPitBoundary(roots, track, config, useCache);
}

std::optional<std::size_t> TrackMap::isOnTrack(const Geometry::Point& point, std::size_t startIndex) const
{
    const std::size_t n = sideLanes.size();
    // An out-of-range hint starts at quad 0; with no side lanes the loop runs zero times and no
    // quad is returned.
    if (startIndex >= n) {
        startIndex = 0;
    }
    // The search wraps: with 10 quads and startIndex 8 it tests 8, 9, 0, 1 and on up to 7, so a
    // hint near the last known quad is answered in a step or two.
    for (std::size_t step = 0; step < n; ++step) {
        const std::size_t quad = (startIndex + step) % n;
        if (quadContains(quad, point)) {
            return quad;
        }
    }
    return std::nullopt;
}

bool TrackMap::quadContains(std::size_t quad, const Geometry::Point& point) const
{
    const SideLanePoint& cur = sideLanes[quad];
    const SideLanePoint& prev = sideLanes[quad == 0 ? sideLanes.size() - 1 : quad - 1];
    // A ray towards growing x from a point beside or beyond the quad's corners
    // meets none of its edges: skip the four tests, as most quads of a lap do.
    const float minY = std::min({cur.left.y, cur.right.y, prev.left.y, prev.right.y});
    const float maxY = std::max({cur.left.y, cur.right.y, prev.left.y, prev.right.y});
    const float maxX = std::max({cur.left.x, cur.right.x, prev.left.x, prev.right.x});
    if (point.y < minY || point.y > maxY || point.x > maxX) {
        return false;
    }
    // An odd number of edges crossed by the rightward ray puts the point inside the quad's
    // outline.
    int crossings = 0;
    crossings += pointIntersectsSegment(point, cur.left.point(), cur.right.point()) ? 1 : 0;
    crossings += pointIntersectsSegment(point, prev.left.point(), prev.right.point()) ? 1 : 0;
    crossings += pointIntersectsSegment(point, cur.left.point(), prev.left.point()) ? 1 : 0;
    crossings += pointIntersectsSegment(point, cur.right.point(), prev.right.point()) ? 1 : 0;
    return crossings % 2 == 1;
}

float TrackMap::distanceFromPolyLine(const Geometry::Point& point, const std::vector<TrackPoint>& polyline)
{
    float best = FAR_AWAY;
    if (polyline.size() < 2) {
        return best;
    }
    for (const TrackPoint& vertex : polyline) {
        best = std::min(best, distanceBetween(point, vertex.point()));
    }
    return best;
}

bool TrackMap::pointIntersectsSegment(const Geometry::Point& point, const Geometry::Point& a, const Geometry::Point& b)
{
    return Geometry::Util::pointSegmentsIntersects({a, b}, {point, {FAR_AWAY, point.y}});
}

// Keeps the stretch of the pit path around the point nearest the start of the
// lap that lies off the track, with the first on-track point at either end.
void TrackMap::trimPitLane()
{
    if (sideLanes.empty() || pitLane.empty()) {
        return;
    }
    const SideLanePoint& start = sideLanes.front();
    // The pit point nearest to either end of sideLanes[0], the side line where the lap starts.
    std::size_t nearest = 0;
    float best = FAR_AWAY;
    for (std::size_t j = 0; j < pitLane.size(); ++j) {
        const Geometry::Point p = pitLane[j].point();
        const float d = std::min(distanceBetween(p, start.left.point()), distanceBetween(p, start.right.point()));
        if (d < best) {
            best = d;
            nearest = j;
        }
    }
    // Going forward from the nearest point, the first on-track point is where the pit lane rejoins
    // the track; when none is found, exit stays at nearest.
    std::size_t exit = nearest;
    for (std::size_t j = nearest; j < pitLane.size(); ++j) {
        if (isOnTrack(pitLane[j].point(), 0)) {
            exit = j;
            break;
        }
    }
    std::size_t entry = nearest;
    // This searches backward from nearest itself; the j-- > 0 form runs j from nearest down to 0
    // without wrapping below zero.
    for (std::size_t j = nearest + 1; j-- > 0;) {
        if (isOnTrack(pitLane[j].point(), 0)) {
            entry = j;
            break;
        }
    }
    // For example, with 100 points, nearest at 50, and points 0..9 and 90..99 on track, entry is 9
    // and exit is 90, so points 9 to 90 are kept. When both searches end on the same index, the
    // path is left whole.
    if (entry != exit) {
        pitLane = std::vector<TrackPoint>(pitLane.begin() + static_cast<long>(entry),
                                          pitLane.begin() + static_cast<long>(exit) + 1);
    }
}

PitBoundary TrackMap::computeAndCache(const Util::ContentRoots& roots, const std::string& track,
                                      const std::string& config, const std::filesystem::path& path,
                                      const PitBoundary& previous) const
{
    PitBoundary computed;
    try {
        computed = TrackMapUtil::computePitLaneBoundary(roots, track, config, pitLane, PIT_LINE_MIN_HALF_LENGTH);
    } catch (const std::exception& e) {
        // No model to read, or one that cannot be read: nothing is written
        // and an older file stays as it is, so the next start computes it from
        // the models then there (an all-zero file would be used for ever); an
        // older file's boundary serves meanwhile.
        spdlog::warn("{}. Pit boundary not saved in cache for ({},{}): it is computed again next time.", e.what(),
                     track, config);
        return previous;
    }
    // The note goes into the file, so cachedOrComputed accepts it as current next time. An
    // all-zero result is saved too, since the models were read.
    computed.save(path, PIT_BOUNDARY_NOTE);
    if (computed.hasEntry()) {
        spdlog::info("New pit boundary saved in cache for ({},{}) at: {}", track, config, path.string());
    } else if (previous.hasEntry()) {
        // The models were read: an older reading took other surfaces for the
        // pit lane, or the file came from other models.
        spdlog::warn("Dropped the pit boundary cached for ({},{}) at: {}: the models read now hold no pit lane",
                     track, config, path.string());
    }
    return computed;
}

// The cache file when this version wrote it, else a new computation.
PitBoundary TrackMap::cachedOrComputed(const Util::ContentRoots& roots, const std::string& track,
                                       const std::string& config) const
{
    const std::filesystem::path path = Util::constructCachePitBoundaryPath(roots, track, config);
    std::optional<std::string> text;
    std::error_code statusError;
    // The non-throwing overload treats an error reading the path's status as no file, which leads
    // to a computation.
    if (std::filesystem::is_regular_file(path, statusError)) {
        std::ifstream in(path);
        if (in.is_open()) {
            std::ostringstream content;
            content << in.rdbuf();
            text = content.str();
        } else {
            spdlog::warn("Cannot open file: {}", path.string());
        }
    }
    if (!text) {
        spdlog::info("Pit boundary does not exists in cache for track: ({},{}) at: {}. Computing it...", track,
                     config, path.string());
        // With no older file, a boundary with empty entry and exit serves if the computation
        // throws.
        return computeAndCache(roots, track, config, path, PitBoundary(track, config, {}, {}));
    }
    // This is parsed before the note check so that it can serve as the fallback when recomputing
    // an earlier version's file fails.
    PitBoundary cached = PitBoundary::fromFileText(*text, track, config);
    if (text->find(PIT_BOUNDARY_NOTE) != std::string::npos) {
        return cached;
    }
    spdlog::info("Pit boundary cached for track: ({},{}) at: {} was written by an earlier version. Computing it "
                 "again...",
                 track, config, path.string());
    return computeAndCache(roots, track, config, path, cached);
}

void TrackMap::obtainPitBoundary(const Util::ContentRoots& roots, const std::string& track, const std::string& config,
                                 bool useCache)
{
    // Without the cache, exceptions from computePitLaneBoundary leave the constructor, so no
    // TrackMap is built.
    pitBoundary = useCache ? cachedOrComputed(roots, track, config)
                           : TrackMapUtil::computePitLaneBoundary(roots, track, config, pitLane,
                                                                  PIT_LINE_MIN_HALF_LENGTH);
    if (!pitBoundary.hasEntry()) {
        spdlog::warn("No valid pit boundary found for track ({},{}). Pitlane entry and exit detection will not work.",
                     track, config);
    }
}

} // namespace Velmora
