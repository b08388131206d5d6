#include "ProcessOneTrack.hpp"

#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include <spdlog/spdlog.h>

#include "ToolOutput.hpp"
#include "config/Config.hpp"
#include "config/Configs.hpp"
#include "content/ContentRoots.hpp"
#include "trackmap/PitBoundary.hpp"
#include "trackmap/TrackMap.hpp"
#include "util/Util.hpp"

namespace fs = std::filesystem;

namespace Velmora {

namespace {

// The unnamed layout (an empty list) when ui/ui_track.json exists, else every
// folder of ui/ in listing order.
std::vector<std::string> discoverLayouts(const fs::path& trackFolder)
{
    const fs::path ui = trackFolder / "ui";
    std::vector<std::string> layouts;
    if (Util::isRegularFile(ui / "ui_track.json")) {
        return layouts;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(ui)) {
        std::error_code statusError;
        if (entry.is_directory(statusError)) {
            layouts.push_back(entry.path().filename().string());
        }
    }
    return layouts;
}

void logLayouts(const std::vector<std::string>& layouts)
{
    if (layouts.empty()) {
        spdlog::info("Track does not have any config variation");
        return;
    }
    spdlog::info("Track Configs:");
    for (const std::string& layout : layouts) {
        spdlog::info("    {}", layout);
    }
}

// Only the game folder is known: the tool reads the track's content and
// writes its files beside it, never into a cache. It has no "game.path": a
// message about content names the track folder the game folder comes from.
Util::ContentRoots rootsFor(const fs::path& gameFolder, const fs::path& trackFolder)
{
    return Util::ContentRoots(Util::ContentRoots::normalised(gameFolder),
                              Config::missingConfigMessage(CONFIGS::APP_SERVER_CACHE_PATH))
        .withGameSource("the track folder " + trackFolder.string() + " (<game>/content/tracks/<track>)");
}

bool holdsBoundary(const fs::path& file)
{
    if (!Util::isRegularFile(file)) {
        return false;
    }
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return PitBoundary::fromFileText(text.str(), "", "").hasEntry();
}

// Computes one layout's boundary and writes its file; the file name when it
// was written, nothing when an older file with a boundary was kept.
std::optional<std::string> processLayout(const Util::ContentRoots& roots, const fs::path& trackFolder,
                                         const std::string& track, const std::string& layout)
{
    spdlog::info("");
    spdlog::info("{}", SEPARATOR_LINE);
    spdlog::info("Starting process config: {} ...", layout);
    Util::requirePlainPathComponent("track layout", layout, true);
    const TrackMap map(roots, track, layout, false);
    std::string fileName = "pit_boundary_" + track + "_" + layout + ".pb";
    const fs::path file = trackFolder / fileName;
    if (!map.pitBoundary.hasEntry() && holdsBoundary(file)) {
        spdlog::warn("Kept {}: it holds a pit boundary and none was found this time", file.string());
        return std::nullopt;
    }
    // With the writer's own note: the writer uses the copied file as it is.
    map.pitBoundary.save(file, TrackMap::PIT_BOUNDARY_NOTE);
    spdlog::info("Created pit boundary for track: ({}, {}) at: {}", track, layout, file.string());
    return fileName;
}

} // namespace

TrackResult processOneTrack(const fs::path& gameFolder, const fs::path& trackFolder, const std::string& trackName,
                            std::vector<std::string> layouts)
{
    spdlog::info("Target Path: {}", trackFolder.string());
    spdlog::info("Game Path: {}", gameFolder.string());
    spdlog::info("Track: {}", trackName);
    Util::requirePlainPathComponent("track", trackName);
    if (layouts.empty()) {
        layouts = discoverLayouts(trackFolder);
    }
    logLayouts(layouts);
    const Util::ContentRoots roots = rootsFor(gameFolder, trackFolder);
    if (layouts.empty()) {
        layouts.emplace_back(); // the unnamed layout
    }

    TrackResult result;
    for (const std::string& layout : layouts) {
        const Stopwatch watch;
        try {
            if (auto written = processLayout(roots, trackFolder, trackName, layout)) {
                result.written.push_back(std::move(*written));
            }
        } catch (const std::exception& e) {
            spdlog::error("Failed to create pit boundary for track: ({}, {}), error: {}", trackName, layout, e.what());
            result.failedLayouts.push_back(layout);
        }
        spdlog::info("Processed track layout ({}, {}) in {:.3f} s", trackName, layout, watch.seconds());
    }
    return result;
}

} // namespace Velmora
