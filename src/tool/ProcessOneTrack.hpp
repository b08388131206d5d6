#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace Velmora {

// What processing one track folder gave.
struct TrackResult {
    // Names (not paths) of the pit-boundary files written, in order.
    std::vector<std::string> written;
    // Layouts whose boundary could not be made; each was logged at error level.
    std::vector<std::string> failedLayouts;
};

// Writes "pit_boundary_<track>_<layout>.pb" into `trackFolder` for every
// layout of the track: `layouts` when given, else the unnamed layout when
// ui/ui_track.json exists, else every folder of ui/. All content lookups
// resolve under <gameFolder>/content (made absolute like a configured
// game.path). Single-threaded.
//
// A layout that fails (lane files or models that cannot be read, a file that
// cannot be written) is logged and the next one is processed. A file that
// holds a boundary is never replaced by one that holds none. Throws when the
// track as a whole cannot be processed: a track or layout name that is not one
// plain folder name, or a ui folder that cannot be listed.
TrackResult processOneTrack(const std::filesystem::path& gameFolder, const std::filesystem::path& trackFolder,
                            const std::string& trackName, std::vector<std::string> layouts);

} // namespace Velmora
