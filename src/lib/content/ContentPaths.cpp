#include "content/ContentPaths.hpp"

#include <spdlog/spdlog.h>

#include "config/Config.hpp"
#include "util/FileUtil.hpp"

namespace fs = std::filesystem;

namespace Velmora::Util {

namespace {

fs::path trackFolder(const std::string& track, const std::string& config)
{
    requirePlainPathComponent("track", track);
    requirePlainPathComponent("track layout", config, true);
    return fs::path("tracks") / track;
}

std::string cacheName(const char* prefix, const std::string& track, const std::string& config, const char* extension)
{
    requirePlainPathComponent("track", track);
    requirePlainPathComponent("track layout", config, true);
    return prefix + track + "_" + config + extension;
}

fs::path gameFolder()
{
    fs::path game(Config::getAbsoluteGamePath());
    if (!game.has_filename() && game.has_relative_path()) {
        game = game.parent_path(); // "/srv/server/": the parent is /srv, not /srv/server
    }
    return game;
}

} // namespace

fs::path getContentFromServerContentOrGameContent(const fs::path& relative)
{
    const fs::path game = gameFolder();
    fs::path candidate = game / "content" / relative;
    if (fs::status(candidate).type() == fs::file_type::regular) {
        return candidate;
    }
    spdlog::warn("Cannot find file in server content folder: {}", candidate.string());
    spdlog::info("Will look into main content folder assuming full AC installation");
    return game.parent_path() / "content" / relative;
}

std::optional<fs::path> findContent(const fs::path& relative)
{
    const fs::path game = gameFolder();
    for (fs::path candidate : {game / "content" / relative, game.parent_path() / "content" / relative}) {
        if (isRegularFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

bool contentExists(const fs::path& relative)
{
    return findContent(relative).has_value();
}

fs::path constructServerConfigPath()
{
    return fs::path(Config::getAbsoluteGamePath()) / "cfg" / "server_cfg.ini";
}

fs::path constructTrackPitLanePath(const std::string& track, const std::string& config)
{
    return getContentFromServerContentOrGameContent(trackFolder(track, config) / config / "ai" / "pit_lane.ai");
}

fs::path constructTrackFastLanePath(const std::string& track, const std::string& config)
{
    return getContentFromServerContentOrGameContent(trackFolder(track, config) / config / "ai" / "fast_lane.ai");
}

fs::path constructTrackConfigPath(const std::string& track, const std::string& config)
{
    return getContentFromServerContentOrGameContent(trackFolder(track, config) / "ui" / config / "ui_track.json");
}

fs::path constructCachePitBoundaryPath(const std::string& track, const std::string& config)
{
    const std::string name = cacheName("pit_boundary_", track, config, ".pb");
    return fs::path(Config::getAbsoluteCachePath()) / "tracks" / name;
}

fs::path constructCacheTrackMapSVG(const std::string& track, const std::string& config)
{
    const std::string name = cacheName("map_", track, config, ".svg");
    return fs::path(Config::getAbsoluteCachePath()) / "live-track-maps" / name;
}

fs::path constructCacheTrackPreviewPath(const std::string& track, const std::string& config)
{
    const std::string name = cacheName("preview_", track, config, ".png");
    return fs::path(Config::getAbsoluteCachePath()) / "tracks" / name;
}

fs::path constructCacheCarBadgePath(const std::string& car)
{
    requirePlainPathComponent("car", car);
    return fs::path(Config::getAbsoluteCachePath()) / "cars" / ("badge_" + car + ".png");
}

fs::path constructCarLiveryPreviewPathWithExtension(const std::string& car, const std::string& livery,
                                                    const std::string& extension)
{
    requirePlainPathComponent("car", car);
    requirePlainPathComponent("livery", livery);
    return getContentFromServerContentOrGameContent(fs::path("cars") / car / "skins" / livery /
                                                    ("preview." + extension));
}

void cacheTrackPreviewFile(const std::string& track, const std::string& config)
{
    fs::path source;
    fs::path destination;
    try {
        source = getContentFromServerContentOrGameContent(trackFolder(track, config) / "ui" / config / "outline.png");
        destination = constructCacheTrackPreviewPath(track, config);
    } catch (const UnsafePathError& e) {
        spdlog::warn("Track preview not cached: {}", e.what());
        return;
    }
    cacheFileForHTTPProcess(source, destination);
}

void cacheCarBadgeFile(const std::string& car)
{
    if (!isPlainPathComponent(car)) {
        spdlog::warn("Car badge not cached: car model '{}' is not a plain folder name", car);
        return;
    }
    const fs::path source = getContentFromServerContentOrGameContent(fs::path("cars") / car / "ui" / "badge.png");
    cacheFileForHTTPProcess(source, constructCacheCarBadgePath(car));
}

} // namespace Velmora::Util
