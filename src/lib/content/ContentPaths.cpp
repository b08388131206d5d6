/*
 * Builds the paths the programs use for race server content and for the cache shared with the web
 * server. Content lookups try the server's own content folder first, then the content folder of a
 * full game installation one level above the game folder. Cache file names are flat files made
 * from validated track, layout and car names. The caching helpers copy a content file into the
 * cache through cacheFileForHTTPProcess, and they report failures through a LogRateLimiter instead
 * of throwing.
 */
#include "content/ContentPaths.hpp"

#include <spdlog/spdlog.h>

#include "util/FileUtil.hpp"
#include "util/LogRateLimiter.hpp"

namespace fs = std::filesystem;

namespace Velmora::Util {

namespace {

fs::path trackFolder(const std::string& track, const std::string& config)
{
    // Both names are checked before any path is formed. The layout is checked here even though
    // only the callers append it.
    requirePlainPathComponent("track", track);
    requirePlainPathComponent("track layout", config, true);
    return fs::path("tracks") / track;
}

std::string cacheName(const char* prefix, const std::string& track, const std::string& config, const char* extension)
{
    requirePlainPathComponent("track", track);
    requirePlainPathComponent("track layout", config, true);
    // cacheName("map_", "monza", "gp", ".svg") gives "map_monza_gp.svg".
    return prefix + track + "_" + config + extension;
}

fs::path serverContent(const ContentRoots& roots)
{
    return roots.gameFolder() / "content";
}

// The content folder of a full game installation, beside the server's folder.
fs::path installationContent(const ContentRoots& roots)
{
    // This relies on gameFolder having dropped any trailing separator. For a game folder
    // "/srv/server/" it gives "/srv/content".
    return roots.gameFolder().parent_path() / "content";
}

bool isFolder(const fs::path& path)
{
    // The error_code overload turns a failed check, such as one refused by permissions, into "not
    // a folder" instead of a throw.
    std::error_code error;
    return fs::is_directory(path, error);
}

std::string gamePathNote(const ContentRoots& roots)
{
    return "both content folders come from " + roots.gameSource() + ": " + roots.gameFolder().string();
}

// Copies the content file `relative` into the cache at `destination` unless a copy is there.
void cacheContentFile(const ContentRoots& roots, const fs::path& relative, const fs::path& destination,
                      LogRateLimiter& lines)
{
    // An existing copy ends the call at once: no lookup happens and nothing is logged.
    if (isRegularFile(destination)) {
        return;
    }
    const std::optional<fs::path> source = findContent(roots, relative);
    if (!source) {
        lines.log("Cannot cache file", spdlog::level::warn, "Cannot cache file {}: there is no such file, nor {} ({})",
                  (serverContent(roots) / relative).string(), (installationContent(roots) / relative).string(),
                  gamePathNote(roots));
        return;
    }
    // The cache root is passed along with the destination, which lies under it.
    cacheFileForHTTPProcess(*source, roots.cache(), destination, lines);
}

} // namespace

fs::path getContentFromServerContentOrGameContent(const ContentRoots& roots, const fs::path& relative)
{
    fs::path candidate = serverContent(roots) / relative;
    std::error_code error;
    // A status error is kept rather than thrown, so that a plain absence can be told apart from
    // other failures.
    if (fs::status(candidate, error).type() == fs::file_type::regular) {
        return candidate;
    }
    // A name that cannot be a file is simply not there; a folder that may not
    // be read is the operator's to mend.
    if (error && !meansNoSuchFile(error)) {
        throw fs::filesystem_error("status", candidate, error);
    }
    spdlog::warn("Cannot find file in server content folder: {}", candidate.string());
    spdlog::info("Will look into main content folder assuming full AC installation");
    // The fallback check cannot throw, so an unreadable installation folder just reads as the file
    // being missing.
    fs::path fallback = installationContent(roots) / relative;
    if (isRegularFile(fallback)) {
        return fallback;
    }
    spdlog::warn("Cannot find it in the main content folder either: {} ({})", fallback.string(), gamePathNote(roots));
    // The returned path does not exist, so the caller's later open fails and names the folder the
    // operator is expected to fill.
    return missingContentPath(roots, relative);
}

fs::path missingContentPath(const ContentRoots& roots, const fs::path& relative)
{
    // Suppose the server's content folder is absent and the installation's exists. The missing
    // file is then reported under the installation's folder; in every other case it is reported
    // under the server's.
    const bool onlyInstallation = !isFolder(serverContent(roots)) && isFolder(installationContent(roots));
    return (onlyInstallation ? installationContent(roots) : serverContent(roots)) / relative;
}

std::string missingContentMessage(const ContentRoots& roots, const fs::path& relative)
{
    return "Cannot find file in server content folder: " + (serverContent(roots) / relative).string() +
           ", nor in the main content folder: " + (installationContent(roots) / relative).string() + " (" +
           gamePathNote(roots) + ")";
}

std::optional<fs::path> findContent(const ContentRoots& roots, const fs::path& relative)
{
    // The order gives the server's own copy priority over the installation's.
    for (fs::path candidate : {serverContent(roots) / relative, installationContent(roots) / relative}) {
        if (isRegularFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

bool contentExists(const ContentRoots& roots, const fs::path& relative)
{
    return findContent(roots, relative).has_value();
}

fs::path constructServerConfigPath(const ContentRoots& roots)
{
    // Appending to game() works with or without a trailing separator. This throws the stored error
    // when the game folder is unset.
    return roots.game() / "cfg" / "server_cfg.ini";
}

fs::path constructTrackPitLanePath(const ContentRoots& roots, const std::string& track, const std::string& config)
{
    // This looks up tracks/<track>/<config>/ai/pit_lane.ai.
    return getContentFromServerContentOrGameContent(roots, trackFolder(track, config) / config / "ai" / "pit_lane.ai");
}

fs::path constructTrackFastLanePath(const ContentRoots& roots, const std::string& track, const std::string& config)
{
    return getContentFromServerContentOrGameContent(roots, trackFolder(track, config) / config / "ai" / "fast_lane.ai");
}

fs::path constructTrackConfigPath(const ContentRoots& roots, const std::string& track, const std::string& config)
{
    // Here the layout comes after "ui", giving tracks/<track>/ui/<config>/ui_track.json.
    return getContentFromServerContentOrGameContent(roots,
                                                    trackFolder(track, config) / "ui" / config / "ui_track.json");
}

fs::path constructCachePitBoundaryPath(const ContentRoots& roots, const std::string& track, const std::string& config)
{
    const std::string name = cacheName("pit_boundary_", track, config, ".pb");
    // Each track and layout pair gets one flat file in the cache's tracks folder, so no per-track
    // subfolder is made.
    return roots.cache() / "tracks" / name;
}

fs::path constructCacheTrackMapSVG(const ContentRoots& roots, const std::string& track, const std::string& config)
{
    const std::string name = cacheName("map_", track, config, ".svg");
    return roots.cache() / "live-track-maps" / name;
}

fs::path constructCacheTrackPreviewPath(const ContentRoots& roots, const std::string& track, const std::string& config)
{
    const std::string name = cacheName("preview_", track, config, ".png");
    return roots.cache() / "tracks" / name;
}

fs::path constructCacheCarBadgePath(const ContentRoots& roots, const std::string& car)
{
    requirePlainPathComponent("car", car);
    return roots.cache() / "cars" / ("badge_" + car + ".png");
}

fs::path constructCarLiveryPreviewPathWithExtension(const ContentRoots& roots, const std::string& car,
                                                    const std::string& livery, const std::string& extension)
{
    requirePlainPathComponent("car", car);
    requirePlainPathComponent("livery", livery);
    // The extension is appended as given, so the caller chooses between image formats.
    return getContentFromServerContentOrGameContent(roots, fs::path("cars") / car / "skins" / livery /
                                                               ("preview." + extension));
}

void cacheTrackPreviewFile(const ContentRoots& roots, const std::string& track, const std::string& config,
                           LogRateLimiter& lines)
{
    fs::path relative;
    fs::path destination;
    try {
        relative = trackFolder(track, config) / "ui" / config / "outline.png";
        destination = constructCacheTrackPreviewPath(roots, track, config);
    } catch (const UnsafePathError& e) {
        lines.log("Track preview not cached", spdlog::level::warn, "Track preview not cached: {}", e.what());
        return;
    }
    cacheContentFile(roots, relative, destination, lines);
}

void cacheCarBadgeFile(const ContentRoots& roots, const std::string& car, LogRateLimiter& lines)
{
    // The name is checked up front because constructCacheCarBadgePath would otherwise throw
    // UnsafePathError out of this call.
    if (!isPlainPathComponent(car)) {
        lines.log("Car badge not cached", spdlog::level::warn,
                  "Car badge not cached: car model '{}' is not a plain folder name", car);
        return;
    }
    cacheContentFile(roots, fs::path("cars") / car / "ui" / "badge.png", constructCacheCarBadgePath(roots, car),
                     lines);
}

} // namespace Velmora::Util
