/*
 * Caches one prepared entry per track and config pair, so the track map, live SVG and cached
 * preview are built once per process. prepare looks up the pair and builds it through
 * prepareFirstTime on first sight. After that it rebuilds only an entry whose AI lane files were
 * missing, once both files exist. Names that cannot form folder or cache file names give an empty
 * map without touching any file.
 */
#include "ac/LayoutMaps.hpp"

#include <filesystem>

#include <spdlog/spdlog.h>

#include "content/ContentPaths.hpp"
#include "trackmap/TrackMapSVG.hpp"
#include "util/Util.hpp"
#include "content/ContentRoots.hpp"

namespace Velmora::AC {

namespace {

// Whether the layout's names may be used inside file paths; warns when not.
bool layoutNamesUsable(const Util::ContentRoots& roots, const std::string& track, const std::string& config)
{
    // The config is checked with the extra argument set, unlike the track. A failing name stops
    // here, before any path is built from it.
    if (!Util::isPlainPathComponent(track) || !Util::isPlainPathComponent(config, true)) {
        spdlog::warn("Track ({}, {}) is not a plain folder name: no track map, pit boundary or preview for it", track,
                     config);
        return false;
    }
    // Each name may fit a folder while the cache files, whose names join both, cannot be named.
    for (const std::filesystem::path& cached : {Util::constructCachePitBoundaryPath(roots, track, config),
                                                Util::constructCacheTrackMapSVG(roots, track, config),
                                                Util::constructCacheTrackPreviewPath(roots, track, config)}) {
        if (!Util::fitsFileName(cached)) {
            spdlog::warn("Track ({}, {}) makes a cache file name too long for a file ({}): no track map, pit boundary "
                         "or preview for it",
                         track, config, cached.filename().string());
            return false;
        }
    }
    return true;
}

bool hasLaneFiles(const Util::ContentRoots& roots, const std::string& track, const std::string& config)
{
    const std::filesystem::path ai = std::filesystem::path("tracks") / track / config / "ai";
    // Both files must exist under tracks/<track>/<config>/ai in the content roots; one alone
    // counts as missing.
    return Util::contentExists(roots, ai / "fast_lane.ai") && Util::contentExists(roots, ai / "pit_lane.ai");
}

void writeLiveMap(const Util::ContentRoots& roots, const std::string& track, const std::string& config,
                  const TrackMap* layoutMap)
{
    // The SVG is rewritten only when isObsoleteMap says so, and with a null layoutMap when the
    // lanes are missing.
    if (TrackMapUtil::isObsoleteMap(roots, track, config)) {
        spdlog::info("Generating map for track: {}, {}", track, config);
        TrackMapUtil::generateSVG(roots, track, config, layoutMap);
        spdlog::info("Live track map generation finished");
    }
}

} // namespace

const TrackMap& LayoutMaps::prepare(const Util::ContentRoots& roots, const std::string& track,
                                    const std::string& config, Util::LogRateLimiter& fileLines)
{
    const Layout layout{track, config};
    auto found = layouts.find(layout);
    if (found == layouts.end()) {
        // emplace runs only after prepareFirstTime returns, so a throw leaves no half-built entry
        // in the map.
        found = layouts.emplace(layout, prepareFirstTime(roots, track, config, fileLines)).first;
    } else if (found->second.lanesMissing && hasLaneFiles(roots, track, config)) {
        spdlog::info("Track ({}, {}) has AI lane files now: building its track map", track, config);
        TrackMap map(roots, track, config, true);
        writeLiveMap(roots, track, config, &map);
        // The replacement has lanesMissing false, so the lane-file check stops running for this
        // layout.
        found->second = Prepared{std::move(map), false};
    }
    return found->second.map;
}

LayoutMaps::Prepared LayoutMaps::prepareFirstTime(const Util::ContentRoots& roots, const std::string& track,
                                                  const std::string& config, Util::LogRateLimiter& fileLines)
{
    if (!layoutNamesUsable(roots, track, config)) {
        // An unusable name gives a default Prepared with lanesMissing false, so it is never looked
        // at again in this process.
        return {};
    }
    Prepared prepared;
    if (hasLaneFiles(roots, track, config)) {
        prepared.map = TrackMap(roots, track, config, true);
        writeLiveMap(roots, track, config, &prepared.map);
    } else {
        spdlog::warn("Track ({}, {}) has no AI lane files: on-track and pit-lane detection will not work", track,
                     config);
        prepared.lanesMissing = true;
        writeLiveMap(roots, track, config, nullptr);
    }
    // The preview is cached whether or not the lanes were found.
    Util::cacheTrackPreviewFile(roots, track, config, fileLines);
    return prepared;
}

} // namespace Velmora::AC
