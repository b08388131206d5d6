#pragma once

#include <map>
#include <string>
#include <utility>

#include "content/ContentRoots.hpp"
#include "trackmap/TrackMap.hpp"
#include "util/LogRateLimiter.hpp"

namespace Velmora::AC {

// The files and the track map of each track layout the race server runs,
// prepared once per layout and process: the live map SVG (when missing or
// written by an older version), the lanes and pit boundary (TrackMap) and the
// preview image in the cache. What that work warns about (no lane files, no
// pit boundary, a map that cannot be drawn, a preview that cannot be copied)
// is so said once per layout, not at every session on it, and a server that
// goes round several layouts reads no model twice.
//
// A layout whose AI lane files were missing is looked at again, quietly, at
// each session: lane files added later are picked up then. Anything else that
// failed (an unreadable model, a map that could not be written) is tried
// again when the writer next starts.
//
// Used by the game state's session start only (under its state mutex).
class LayoutMaps {
public:
    // The track map of the layout, its files read from and written to
    // `roots`; empty when its names cannot be used in paths (as folders or in
    // the cache files' names) or its lane files are missing. Throws what the track map and the live map throw (a file
    // that cannot be read or written, a folder the settings lack): nothing is
    // kept then, and the next session tries again. A preview that cannot be
    // copied is warned about through `fileLines`.
    const TrackMap& prepare(const Util::ContentRoots& roots, const std::string& track, const std::string& config,
                            Util::LogRateLimiter& fileLines);

private:
    using Layout = std::pair<std::string, std::string>;

    struct Prepared {
        TrackMap map;
        bool lanesMissing = false;
    };

    Prepared prepareFirstTime(const Util::ContentRoots& roots, const std::string& track, const std::string& config,
                              Util::LogRateLimiter& fileLines);

    std::map<Layout, Prepared> layouts;
};

} // namespace Velmora::AC
