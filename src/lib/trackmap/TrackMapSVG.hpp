#pragma once

#include <array>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "trackmap/TrackMap.hpp"
#include "version/Version.hpp"

namespace Velmora::TrackMapUtil {

// Attribute of the map's root element naming the program version that wrote it.
inline constexpr const char* MAP_VERSION_TAG = "data-map-version";
// Program versions that changed the map's text, oldest first.
inline constexpr std::array<Version, 4> MAP_VERSIONS_LIST{
    Version{0, 10, 0}, Version{0, 11, 0}, Version{0, 11, 1}, Version{1, 2, 0}};
inline constexpr const char* PITLANE_COLOR = "#ff2a2a";
inline constexpr const char* FASTLANE_COLOR = "white";

// Extent of the racing line and the pit lane in ground-plane coordinates.
struct BoundingBox {
    float minX = 1e9f;
    float maxX = -1e9f;
    float minY = 1e9f;
    float maxY = -1e9f;
};

// Whether the layout's live map is missing or was written before the newest
// change of the map's text. Throws when the file exists but cannot be read or
// carries a version that does not parse.
bool isObsoleteMap(const Util::ContentRoots& roots, const std::string& track, const std::string& config);

// Writes the layout's live map into the cache (a temporary file moved into
// place when complete). Without fast_lane.ai, or with lanes that hold a
// coordinate that is not finite or span more than an int holds, it warns and
// writes nothing. `layoutMap`, when the caller has built the layout's
// TrackMap already, gives the pit lane, which is otherwise read (and the pit
// boundary obtained) anew.
void generateSVG(const Util::ContentRoots& roots, const std::string& track, const std::string& config,
                 const TrackMap* layoutMap = nullptr);

// Writes one lane element, moving the lane's points into map coordinates in place.
void addLaneInSVG(std::ostream& out, const std::string& id, std::vector<TrackMap::TrackPoint>& lane, bool closed,
                  const std::string& colour, int strokeWidth, float margin, const BoundingBox& box);

// A text for a double-quoted XML attribute: &, <, > and " as entities, tab and
// line breaks as character references, other control characters dropped.
std::string escapeXmlAttribute(std::string_view text);
// A text for a single-quoted script string: backslash, quote and line breaks
// escaped with a backslash.
std::string escapeScriptString(std::string_view text);

} // namespace Velmora::TrackMapUtil
