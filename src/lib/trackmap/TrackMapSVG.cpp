/*
 * Draws a layout's live map as an SVG file in the cache, and tells whether an existing one is out
 * of date. generateSVG reads the side lanes, takes their midpoints as the centre line and takes
 * the trimmed pit lane from a TrackMap. drawingFor then fits one bounding box, margin and scale
 * over the centre and pit lanes. Next it writes the root element, whose data attributes record the
 * offset and scale, followed by the lanes, the finish line and the sections.ini sections, and
 * replaces the file in one atomic write. isObsoleteMap reads back the version recorded in the root
 * element and compares it with MAP_VERSIONS_LIST.
 */
#include "trackmap/TrackMapSVG.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <INIReader.h>
#include <spdlog/spdlog.h>

#include "content/ContentPaths.hpp"
#include "content/IniConfig.hpp"
#include "trackmap/AiLanes.hpp"
#include "util/Util.hpp"

namespace fs = std::filesystem;

namespace Velmora::TrackMapUtil {

namespace {

// These are the largest drawn size in pixels; scale is the number of map units that fall on one
// pixel when the map is fitted into this size.
constexpr int MAX_WIDTH = 800;
constexpr int MAX_HEIGHT = 650;
constexpr const char* SVG_NAMESPACE = "http://www.w3.org/2000/svg";
// The root element opens the file, so its version attribute and namespace are sought only in this
// many leading bytes.
constexpr std::size_t VERSION_SEARCH_BYTES = 100;

std::string number(float value)
{
    return Util::formatGeneral(static_cast<double>(value));
}

// Values shared by every element of one map: the lanes' extent, the margin around it, the map's
// size in map units, the number of units per pixel, and the stroke widths derived from that.
struct Drawing {
    BoundingBox box;
    float margin = 0;
    int width = 0;
    int height = 0;
    float scale = 0;
    int strokeWidth = 0;
    int pitStrokeWidth = 0;
};

bool allFinite(const std::vector<TrackMap::TrackPoint>& lane)
{
    return std::all_of(lane.begin(), lane.end(),
                       [](const TrackMap::TrackPoint& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

// A size of the map truncated to an int; empty when it has none (not finite,
// negative or too large), which a cast would turn into any value at all.
std::optional<int> mapSize(float value)
{
    // The comparison is done in double because int's maximum is not exactly representable as a
    // float; NaN fails both comparisons, so it gives no size, and so does a value of 3e9.
    const auto wide = static_cast<double>(value);
    if (!(wide >= 0.0 && wide < static_cast<double>(std::numeric_limits<int>::max()))) {
        return std::nullopt;
    }
    return static_cast<int>(wide);
}

// The drawing values, or empty when the lanes hold a coordinate that is not
// finite or span more than the map's integer sizes can hold.
std::optional<Drawing> drawingFor(const std::vector<TrackMap::TrackPoint>& centre,
                                  const std::vector<TrackMap::TrackPoint>& pit)
{
    if (!allFinite(centre) || !allFinite(pit)) {
        return std::nullopt;
    }
    Drawing d;
    // An empty pit lane adds nothing to the box; the centre line is never empty here, since
    // generateSVG returns early on empty side lanes.
    for (const auto* lane : {&centre, &pit}) {
        for (const TrackMap::TrackPoint& p : *lane) {
            d.box.minX = std::min(d.box.minX, p.x);
            d.box.maxX = std::max(d.box.maxX, p.x);
            d.box.minY = std::min(d.box.minY, p.y);
            d.box.maxY = std::max(d.box.maxY, p.y);
        }
    }
    const float w = d.box.maxX - d.box.minX;
    const float h = d.box.maxY - d.box.minY;
    // For example, a 1000 by 500 extent gets a margin of 50, so the map is 1100 by 600 units.
    // Scale is max(600/650, 1100/800) = 1.375, which gives strokes of 6 and 5.
    d.margin = static_cast<float>(std::max(h, w) * 0.05);
    const std::optional<int> width = mapSize(w + 2 * d.margin);
    const std::optional<int> height = mapSize(h + 2 * d.margin);
    if (!width || !height) {
        return std::nullopt;
    }
    d.width = *width;
    d.height = *height;
    d.scale = static_cast<float>(std::max(d.height / static_cast<double>(MAX_HEIGHT),
                                          d.width / static_cast<double>(MAX_WIDTH)));
    // A small map (a kart track) scales below 1: a width of 0 would draw nothing.
    d.strokeWidth = std::max(1, static_cast<int>(5 * d.scale));
    d.pitStrokeWidth = std::max(1, static_cast<int>(d.scale * 4));
    return d;
}

// The x and y offsets are exactly what addLaneInSVG adds to every coordinate, and data-scale is
// units per pixel, so any position can be placed on the drawing by the same shift.
void writeRoot(std::ostream& out, const Drawing& d)
{
    // The namespace makes the file an SVG image of its own (opened directly or
    // through <img>); placed into a page it changes nothing.
    out << "<svg xmlns=\"" << SVG_NAMESPACE << "\" " << MAP_VERSION_TAG << "=\"" << Version::CURRENT_VERSION.toString() << "\" data-x-offset=\""
        << number(d.margin - d.box.minX) << "\" data-scale=\"" << number(d.scale) << "\" data-y-offset=\""
        << number(d.margin - d.box.minY) << "\" style=\"max-width: " << MAX_WIDTH << "px; max-height: " << MAX_HEIGHT
        << "px;\" viewBox=\"0 0 " << d.width << " " << d.height << "\">\n";
}

std::string pointsList(const std::vector<TrackMap::TrackPoint>& points)
{
    std::string text;
    // Each point is written as "x,y " with a trailing space, the form SVG's points attribute
    // takes.
    for (const TrackMap::TrackPoint& p : points) {
        text += number(p.x) + "," + number(p.y) + " ";
    }
    return text;
}

// The chequered block and the direction arrow at the first centre-line point,
// turned along the line from the last point to the first.
void writeFinishLine(std::ostream& out, const std::vector<TrackMap::TrackPoint>& centre, int sw)
{
    // The last and first points span the stretch that closes the lap, so their difference gives
    // the direction of travel across the line.
    const TrackMap::TrackPoint& first = centre.front();
    const TrackMap::TrackPoint& last = centre.back();
    const float dx = first.x - last.x;
    const float dy = first.y - last.y;
    const double d = std::sqrt(static_cast<double>(dx * dx + dy * dy));
    // A lap whose first and last points coincide has no direction: draw it unturned.
    const float c = d == 0.0 ? 1.0f : static_cast<float>(dx / d);
    // a is the heading's angle from the x axis in degrees, from 0 to 180, and the sign of dy picks
    // the side. With dx = 10 and dy = 0, a is 0 and angle is 360, which is the same as unturned.
    const float a = static_cast<float>(std::acos(static_cast<double>(c)) * 180 / 3.14);
    const float angle = dy >= 0 ? 360 - a : a;
    // The block is 2sw wide and 5sw tall, so (sw, 2.5sw) is its centre. The translation puts that
    // centre on the first point, and the rotation turns the block about it.
    const float tx = first.x - static_cast<float>(sw);
    const float ty = first.y - 2.5f * static_cast<float>(sw);
    const std::string transform = "translate(" + number(tx) + " " + number(ty) + ") rotate(-" + number(angle) + " " +
                                  number(static_cast<float>(sw)) + " " + number(2.5f * static_cast<float>(sw)) + ")";

    out << "<g id=\"finishline\" transform=\"" << transform << "\">\n";
    // The rows alternate which column is white, so the ten squares form a chequer.
    for (int row = 0; row < 5; ++row) {
        const bool whiteFirst = row % 2 == 0;
        for (int column = 0; column < 2; ++column) {
            const bool white = (column == 0) == whiteFirst;
            out << "<rect x=\"" << column * sw << "\" y=\"" << row * sw << "\" width=\"" << sw << "\" height=\"" << sw
                << "\" style=\"" << (white ? "fill:white" : "fill:black") << "\"/>\n";
        }
    }
    out << "</g>\n";
    // The arrow is a triangle from x = 3sw to 5sw, to the right of the block and pointing along
    // the unturned x axis; the shared transform turns it together with the block.
    out << "<polygon id=\"trackdirection\" transform=\"" << transform << "\" points=\"" << 3 * sw << ",0 " << 5 * sw
        << "," << number(0.5f * static_cast<float>(sw)) << " " << 3 * sw << "," << sw << "\" fill=\"white\"/>\n";
}

void writeSections(std::ostream& out, const Util::ContentRoots& roots, const std::string& track,
                   const std::string& config, const std::vector<TrackMap::TrackPoint>& centre, int sw)
{
    const fs::path path = Util::getContentFromServerContentOrGameContent(roots, fs::path("tracks") / track / config /
                                                                                    "data" / "sections.ini");
    if (!Util::isRegularFile(path)) {
        spdlog::warn("sections.ini file missing for track: {}({}) at: {}, not generating track sections in map.", track,
                     config, path.string());
        return;
    }
    const IniConfig ini(path.string());
    // Section bounds are fractions of the lap, and the last centre point's distance stands for the
    // lap length. For example, with a length of 5000, IN 0.1 and OUT 0.2, the points kept are
    // those with distance from 500 up to, but not including, 1000.
    const float lapLength = centre.back().distance;
    // Sections are read as SECTION_0, SECTION_1 and so on until the first missing number, so any
    // section after a gap is not drawn.
    for (int i = 0;; ++i) {
        const std::string section = "SECTION_" + std::to_string(i);
        if (!ini.reader->HasSection(section)) {
            break;
        }
        const float in = std::stof(ini.getString(section, "IN"));
        const float outFraction = std::stof(ini.getString(section, "OUT"));
        const std::string text = ini.getString(section, "TEXT");
        const float start = in * lapLength;
        const float end = lapLength * outFraction;
        std::vector<TrackMap::TrackPoint> points;
        std::copy_if(centre.begin(), centre.end(), std::back_inserter(points),
                     [&](const TrackMap::TrackPoint& p) { return start <= p.distance && p.distance < end; });
        // The name is script-escaped first and XML-escaped last: the attribute's entities are
        // decoded before the handler's script is parsed, so each layer undoes one escaping.
        out << "<polyline data-section-name=\"" << escapeXmlAttribute(text) << "\" data-nsp-start=\"" << number(in)
            << "\" data-nsp-end=\"" << number(outFraction)
            << "\" class=\"map-section\" style=\"fill:none; stroke:#36b0df; stroke-width:" << sw << ";\" id=\"section-"
            << i << "\" points=\"" << pointsList(points) << "\" onmousemove=\"showMapSectionTooltip(evt, '"
            << escapeXmlAttribute(escapeScriptString(text)) << "');\" onmouseout=\"hideMapSectionTooltip();\"/>\n";
    }
}

} // namespace

bool isObsoleteMap(const Util::ContentRoots& roots, const std::string& track, const std::string& config)
{
    const fs::path path = Util::constructCacheTrackMapSVG(roots, track, config);
    if (!Util::isRegularFile(path)) {
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        throw std::runtime_error("Cannot open file: " + path.string());
    }
    // This reads up to 100 bytes; gcount shrinks the string for a shorter file.
    std::string head(VERSION_SEARCH_BYTES, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));

    const std::size_t tag = head.find(MAP_VERSION_TAG);
    if (tag == std::string::npos) {
        return true;
    }
    // The version is the text between the first two quotes after the tag's name.
    const std::size_t open = head.find('"', tag);
    const std::size_t close = open == std::string::npos ? std::string::npos : head.find('"', open + 1);
    if (close == std::string::npos) {
        return true; // no complete version within the first bytes: write it anew
    }
    const Version written = Version::fromString(head.substr(open + 1, close - open - 1));

    // newest is the last listed version not later than the running one, since the list is oldest
    // first. With a running 1.1.0 it is 0.11.1, so a map written by 0.11.0 is obsolete while one
    // written by 0.11.1 or later is not. A running version older than every listed one makes every
    // map obsolete.
    const Version* newest = nullptr;
    for (const Version& version : MAP_VERSIONS_LIST) {
        if (!(Version::CURRENT_VERSION < version)) {
            newest = &version;
        }
    }
    if (newest == nullptr || written < *newest) {
        return true;
    }
    // Maps written before the namespace was added show inline only; written
    // anew, they also show opened on their own or through <img>.
    return head.find("xmlns=\"" + std::string(SVG_NAMESPACE) + "\"") == std::string::npos;
}

void generateSVG(const Util::ContentRoots& roots, const std::string& track, const std::string& config,
                 const TrackMap* layoutMap)
{
    const fs::path fastPath = Util::constructTrackFastLanePath(roots, track, config);
    if (!Util::isRegularFile(fastPath)) {
        spdlog::warn("fast_lane.ai file missing for track: {}({}) at: {}, not generating track map.", track, config,
                     fastPath.string());
        return;
    }
    const std::vector<TrackMap::SideLanePoint> sides = readSideLanes(fastPath);
    if (sides.empty()) {
        spdlog::warn("fast_lane.ai file has no points for track: {}({}) at: {}, not generating track map.", track,
                     config, fastPath.string());
        return;
    }
    std::vector<TrackMap::TrackPoint> centre;
    std::vector<TrackMap::TrackPoint> left;
    std::vector<TrackMap::TrackPoint> right;
    for (const TrackMap::SideLanePoint& side : sides) {
        // Each centre point is the midpoint of the two edges and carries the left edge's distance,
        // which writeSections measures against.
        centre.push_back({(side.left.x + side.right.x) * 0.5f, (side.left.y + side.right.y) * 0.5f,
                          side.left.distance});
        left.push_back(side.left);
        right.push_back(side.right);
    }

    std::vector<TrackMap::TrackPoint> pit;
    const fs::path pitPath = Util::constructTrackPitLanePath(roots, track, config);
    const bool hasPitLane = Util::isRegularFile(pitPath);
    if (hasPitLane) {
        // Building a TrackMap here reads both lane files again, trims the pit path and obtains the
        // pit boundary through the cache, and its constructor may throw.
        pit = layoutMap != nullptr ? layoutMap->pitLane : TrackMap(roots, track, config, true).pitLane;
    } else {
        spdlog::warn("pit_lane.ai file missing for track: {}({}) at: {}, not generating pit lane in track map.", track,
                     config, pitPath.string());
    }

    // The side lanes are only checked for finite values; the box comes from the centre and pit
    // lanes alone.
    const std::optional<Drawing> drawing = allFinite(left) && allFinite(right) ? drawingFor(centre, pit) : std::nullopt;
    if (!drawing) {
        spdlog::warn("Lane points of track: {}({}) are not finite or too far apart for a map, not generating track "
                     "map.",
                     track, config);
        return;
    }
    const Drawing& d = *drawing;
    const fs::path path = Util::constructCacheTrackMapSVG(roots, track, config);
    Util::createCacheFolders(path.parent_path());

    // The whole text is built in memory first, then written in one step by writeFileAtomically.
    std::ostringstream out;
    writeRoot(out, d);
    // Order matters here. addLaneInSVG shifts each lane into map coordinates in place, and
    // writeFinishLine and writeSections then use the shifted centre. The pit lane is drawn first,
    // so the track's lanes paint over it.
    if (hasPitLane) {
        addLaneInSVG(out, "pitlane", pit, false, PITLANE_COLOR, d.pitStrokeWidth, d.margin, d.box);
    }
    addLaneInSVG(out, "fastlane", centre, true, FASTLANE_COLOR, d.strokeWidth, d.margin, d.box);
    addLaneInSVG(out, "sidelane1", left, true, FASTLANE_COLOR, 1, d.margin, d.box);
    addLaneInSVG(out, "sidelane2", right, true, FASTLANE_COLOR, 1, d.margin, d.box);
    writeFinishLine(out, centre, d.strokeWidth);
    writeSections(out, roots, track, config, centre, d.strokeWidth);
    out << "</svg>\n";

    try {
        Util::writeFileAtomically(path, out.str());
    } catch (const std::exception& e) {
        spdlog::warn("Cannot write track map {}: {}", path.string(), e.what());
    }
}

void addLaneInSVG(std::ostream& out, const std::string& id, std::vector<TrackMap::TrackPoint>& lane, bool closed,
                  const std::string& colour, int strokeWidth, float margin, const BoundingBox& box)
{
    // This adds the same offset that writeRoot records, so the box's minimum lands at the margin:
    // with minX at -300 and a margin of 50, x = -300 becomes 50.
    for (TrackMap::TrackPoint& p : lane) {
        p.x = (margin - box.minX) + p.x;
        p.y = (margin - box.minY) + p.y;
    }
    out << "<" << (closed ? "polygon" : "polyline") << " id=\"" << id << "\" points=\"" << pointsList(lane)
        << "\" style=\"fill:none; stroke:" << colour << "; stroke-width:" << strokeWidth << "\"/>\n";
}

std::string escapeXmlAttribute(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // A line break is written as &#10; rather than raw, because XML turns raw line breaks in
    // attribute values into spaces.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default:
            // The cast keeps bytes of 0x80 and above, which would compare as negative through a
            // signed char, so UTF-8 text passes unchanged.
            if (static_cast<unsigned char>(c) >= 0x20) {
                out += c;
            }
            break;
        }
    }
    return out;
}

std::string escapeScriptString(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Only characters that would end or break a single-quoted string are escaped; double
        // quotes and others are left to escapeXmlAttribute.
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c; break;
        }
    }
    return out;
}

} // namespace Velmora::TrackMapUtil
