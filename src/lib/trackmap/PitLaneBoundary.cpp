/*
 * Finds a layout's pit entry and exit lines in its track models. The pit-lane surface keys come
 * from surfaces.ini. The models to search come from the layout's models ini or, without one, from
 * the .kn5 files in its folder. Physics models are searched first, then all the rest, for meshes
 * that the pit-lane path crosses. The first crossed mesh edge from the start of the path gives the
 * entry and the first from its end gives the exit; each is widened around its midpoint to
 * minHalfLength when shorter. computePitLaneBoundary lets missing and unreadable models throw,
 * while generatePitLaneBoundary turns every failure into an all-zero boundary.
 */
#include "trackmap/PitLaneBoundary.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>

#include <INIReader.h>
#include <spdlog/spdlog.h>

#include "content/ContentPaths.hpp"
#include "content/IniConfig.hpp"
#include "kn5/KN5Parser.hpp"
#include "kn5/MeshOutlines.hpp"
#include "util/BinaryStreamReader.hpp"
#include "util/Util.hpp"

namespace fs = std::filesystem;

namespace Velmora::TrackMapUtil {

namespace {

// Both ini scans look at section numbers 0 to 99 and stop earlier at the first missing one.
constexpr int MAX_INI_SECTIONS = 100;

// The parsed meshes and the entry and exit edges, whose ids index meshes.children.
struct Found {
    KN5::Object3D meshes;
    std::pair<KN5::ChildEdgeRef, KN5::ChildEdgeRef> edges;
};

// A model file that is there but could not be read (corrupt, or a placeholder
// that is no KN5): unlike a model without a pit lane, no lasting answer.
class UnreadableModel : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// No model of the layout is there to read (servers often carry none): no
// lasting answer either, the models may be added later.
class NoTrackModel : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs `read` on the model `file`, turning any failure into UnreadableModel.
template <typename Read>
auto readModel(const fs::path& file, Read read)
{
    try {
        return read();
    } catch (const std::exception& e) {
        throw UnreadableModel("Cannot read model " + file.string() + ": " + e.what());
    }
}

fs::path trackContent(const Util::ContentRoots& roots, const std::string& track, const fs::path& relative)
{
    return Util::getContentFromServerContentOrGameContent(roots, fs::path("tracks") / track / relative);
}

std::vector<std::string> readPitLaneSurfaceKeys(const Util::ContentRoots& roots, const std::string& track,
                                                const std::string& config)
{
    std::vector<std::string> keys;
    const fs::path path = trackContent(roots, track, fs::path(config) / "data" / "surfaces.ini");
    // Without a surfaces.ini the key list is empty, and the search still goes on.
    if (!Util::isRegularFile(path)) {
        spdlog::warn("Cannot find file: {}", path.string());
        return keys;
    }
    const IniConfig ini(path.string());
    // A gap ends the scan: with SURFACE_0, SURFACE_1 and SURFACE_3, surface 3 is never read.
    for (int i = 0; i < MAX_INI_SECTIONS; ++i) {
        // Tracks made for the graphics extension patch surface n as a
        // CSPFACE_<n> section: it is that surface, read the same way.
        bool found = false;
        // Both spellings are checked for each number, so a surface declared under both can add its
        // key twice.
        for (const char* prefix : {"SURFACE_", "CSPFACE_"}) {
            const std::string section = prefix + std::to_string(i);
            if (!ini.reader->HasSection(section)) {
                continue;
            }
            found = true;
            // Some tracks declare a surface twice (a plain surface, then the
            // pit lane): the surface is what it was declared as last.
            if (IniConfig::lastValue(ini.reader->Get(section, "IS_PITLANE", "0")) == "1") {
                std::string key = IniConfig::lastValue(ini.getString(section, "KEY"));
                // A pit-lane section without a KEY adds nothing.
                if (!key.empty()) {
                    keys.push_back(std::move(key));
                }
            }
        }
        if (!found) {
            break;
        }
    }
    return keys;
}

// The models to search, named relative to the track folder; logs where the list comes from.
std::vector<std::string> candidateModels(const Util::ContentRoots& roots, const std::string& track,
                                         const std::string& config)
{
    std::vector<std::string> candidates;
    // An empty config means the track's own models.ini; config "gp" means models_gp.ini.
    const fs::path modelsIni = trackContent(roots, track, config.empty() ? "models.ini" : "models_" + config + ".ini");
    if (Util::isRegularFile(modelsIni)) {
        spdlog::info("Parsing {}", modelsIni.string());
        const IniConfig ini(modelsIni.string());
        // Only a missing section ends the list; a section with an empty FILE is skipped.
        for (int i = 0; i < MAX_INI_SECTIONS; ++i) {
            const std::string section = "MODEL_" + std::to_string(i);
            if (!ini.reader->HasSection(section)) {
                break;
            }
            std::string file = ini.getString(section, "FILE");
            if (!file.empty()) {
                candidates.push_back(std::move(file));
            }
        }
        // A models ini with no usable entry gives an empty list and no directory fallback, which
        // then fails the presence check in computePitLaneBoundary.
        return candidates;
    }
    spdlog::warn("Cannot find file: {}", modelsIni.string());
    spdlog::info("Will read all kn5 files for track ({}, {})", track, config);
    // Files listed in the layout folder are named relative to the track
    // folder, like the entries of a models ini, so the listed files are the
    // ones opened.
    const fs::path inTrack = fs::path("content") / "tracks" / track / config;
    std::vector<std::string> names = getKN5FilesNameFromDirectory(roots.gameFolder() / inTrack);
    if (names.empty()) {
        // When the listing under the game folder is empty, the same relative folder under its
        // parent is listed instead.
        names = getKN5FilesNameFromDirectory(roots.gameFolder().parent_path() / inTrack);
    }
    for (std::string& name : names) {
        // "pits.kn5" in layout "gp" becomes "gp/pits.kn5".
        candidates.push_back(config.empty() ? std::move(name) : config + "/" + name);
    }
    return candidates;
}

bool isPhysicsModel(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) {
        throw std::runtime_error("Cannot open file: " + file.string());
    }
    // After the KN5 header metadata, one 32-bit int is skipped, and the next text is tested for
    // "physics" anywhere in it.
    KN5::KN5Parser::parseInitialMetadata(in);
    Util::BinaryStreamReader reader(in, "KN5 file");
    reader.readInt32();
    return reader.readText().find("physics") != std::string::npos;
}

std::optional<Found> searchModel(const fs::path& file, const std::vector<std::string>& keys,
                                 const std::vector<TrackMap::TrackPoint>& pitLane)
{
    // Parses the file with the pit-lane keys, then looks for crossed edges only when some child
    // mesh came back.
    Found found{KN5::KN5Parser::parseFile(file, keys), {}};
    if (found.meshes.children.empty()) {
        return std::nullopt;
    }
    found.edges = get2MeshForEntryAndExit(found.meshes, pitLane);
    // Only the entry is tested; an empty entry means no edge was crossed.
    if (found.edges.first == KN5::ChildEdgeRef::EMPTY) {
        return std::nullopt;
    }
    return found;
}

std::optional<Found> findPitLaneMeshes(const Util::ContentRoots& roots, const std::string& track,
                                       const std::vector<std::string>& candidates, const std::vector<std::string>& keys,
                                       const std::vector<TrackMap::TrackPoint>& pitLane)
{
    // Files searched in the first pass without a result; the second pass does not search them
    // again.
    std::set<fs::path> searchedWithoutResult;
    for (const std::string& model : candidates) {
        const fs::path file = trackContent(roots, track, model);
        if (!Util::isRegularFile(file)) {
            spdlog::warn("Cannot find file: {}", file.string());
            continue;
        }
        spdlog::info("Checking if {} is physics KN5", file.string());
        // Any read failure in either pass throws UnreadableModel out of the whole search, so one
        // broken model ends it even if others could answer.
        if (!readModel(file, [&] { return isPhysicsModel(file); })) {
            continue;
        }
        if (auto found = readModel(file, [&] { return searchModel(file, keys, pitLane); })) {
            return found;
        }
        searchedWithoutResult.insert(file);
        spdlog::warn("Cannot find pitlane mesh in physics model in {}", file.string());
    }
    // With no candidates the second pass would find nothing, so it is skipped.
    if (candidates.empty()) {
        return std::nullopt;
    }
    spdlog::info("Falling back to parsing all models for pitlane mesh as not physics model found. This may take "
                 "some time...");
    // The second pass searches every listed model, physics or not; missing files are warned about
    // again.
    for (const std::string& model : candidates) {
        const fs::path file = trackContent(roots, track, model);
        if (!Util::isRegularFile(file)) {
            spdlog::warn("Cannot find file: {}", file.string());
            continue;
        }
        // A physics model searched above gives the same answer again.
        if (!searchedWithoutResult.contains(file)) {
            if (auto found = readModel(file, [&] { return searchModel(file, keys, pitLane); })) {
                return found;
            }
        }
        spdlog::warn("Cannot find pitlane mesh in model {}", file.string());
    }
    return std::nullopt;
}

bool anyModelPresent(const Util::ContentRoots& roots, const std::string& track,
                     const std::vector<std::string>& candidates)
{
    // True when any listed model exists in the content roots; the search itself tests each file
    // with isRegularFile.
    return std::any_of(candidates.begin(), candidates.end(), [&](const std::string& model) {
        return Util::contentExists(roots, fs::path("tracks") / track / model);
    });
}

Geometry::Segment toSegment(const std::pair<TrackMap::TrackPoint, TrackMap::TrackPoint>& line)
{
    // Drops each point's distance, keeping x and y.
    return {line.first.point(), line.second.point()};
}

} // namespace

PitBoundary generatePitLaneBoundary(const Util::ContentRoots& roots, const std::string& track,
                                    const std::string& config, const std::vector<TrackMap::TrackPoint>& pitLane,
                                    float minHalfLength)
{
    try {
        return computePitLaneBoundary(roots, track, config, pitLane, minHalfLength);
    } catch (...) {
        return PitBoundary(track, config, {}, {});
    }
}

PitBoundary computePitLaneBoundary(const Util::ContentRoots& roots, const std::string& track, const std::string& config,
                                   const std::vector<TrackMap::TrackPoint>& pitLane, float minHalfLength)
{
    // Track and layout are checked before any path is built from them.
    Util::requirePlainPathComponent("track", track);
    Util::requirePlainPathComponent("track layout", config, true);
    const std::vector<std::string> keys = readPitLaneSurfaceKeys(roots, track, config);
    const std::vector<std::string> candidates = candidateModels(roots, track, config);
    spdlog::info("Potential models {}", Util::join(candidates));
    // Checked before any model is parsed, so an empty candidate list also ends here.
    if (!anyModelPresent(roots, track, candidates)) {
        // Nothing was read: no answer for the layout, only for this folder as it is now.
        throw NoTrackModel("No track model found for (" + track + "," + config + ")");
    }
    const std::optional<Found> found = findPitLaneMeshes(roots, track, candidates, keys, pitLane);
    if (!found) {
        return PitBoundary(track, config, {}, {}); // no pit-lane mesh in any KN5 model file
    }
    const auto& [entryRef, exitRef] = found->edges;
    try {
        const auto entry =
            getPitLaneBoundaryBasedOnOrientation(found->meshes.children.at(entryRef.id), entryRef.edge, minHalfLength);
        const auto exit =
            getPitLaneBoundaryBasedOnOrientation(found->meshes.children.at(exitRef.id), exitRef.edge, minHalfLength);
        return PitBoundary(track, config, toSegment(entry), toSegment(exit));
    } catch (const std::runtime_error&) {
        return PitBoundary(track, config, {}, {}); // a degenerate edge makes no line
    }
}

std::pair<KN5::ChildEdgeRef, KN5::ChildEdgeRef> get2MeshForEntryAndExit(
    const KN5::Object3D& meshes, const std::vector<TrackMap::TrackPoint>& pitLane)
{
    const std::size_t n = pitLane.size();
    // Fewer than two points make no segment, so both refs are empty.
    if (n < 2) {
        return {KN5::ChildEdgeRef::EMPTY, KN5::ChildEdgeRef::EMPTY};
    }
    const KN5::MeshOutlines outlines(meshes);
    auto segment = [&pitLane](std::size_t i) {
        return Geometry::Segment{pitLane[i - 1].point(), pitLane[i].point()};
    };
    KN5::ChildEdgeRef entry = KN5::ChildEdgeRef::EMPTY;
    // Segment i joins points i-1 and i; with 5 points the entry scan tries segments 1, 2, 3 and 4
    // and stops at the first crossing.
    for (std::size_t i = 1; i < n; ++i) {
        entry = outlines.findCrossing(segment(i));
        if (!(entry == KN5::ChildEdgeRef::EMPTY)) {
            spdlog::debug("Start edge child ref: {}", entry.toString());
            break;
        }
    }
    KN5::ChildEdgeRef exit = KN5::ChildEdgeRef::EMPTY;
    // The exit scan runs over the same segments backwards, 4 down to 1. Because n >= 2, the
    // unsigned i never starts at 0, and the loop ends when i reaches 0.
    for (std::size_t i = n - 1; i >= 1; --i) {
        exit = outlines.findCrossing(segment(i));
        if (!(exit == KN5::ChildEdgeRef::EMPTY)) {
            spdlog::debug("End edge child ref: {}", exit.toString());
            break;
        }
    }
    return {entry, exit};
}

std::pair<TrackMap::TrackPoint, TrackMap::TrackPoint> getPitLaneBoundaryBasedOnOrientation(
    const KN5::Object3D& mesh, const Geometry::Vector2<unsigned long>& edge, float minHalfLength)
{
    // .at throws std::out_of_range for a vertex index past the mesh's vertices.
    const Geometry::Point a = mesh.vertices.at(edge.x);
    const Geometry::Point b = mesh.vertices.at(edge.y);
    const Geometry::Point m{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f};
    const float dx = m.x - a.x;
    const float dy = m.y - a.y;
    // squared is the squared half length of the edge.
    const float squared = dx * dx + dy * dy;
    // a and b coincide, and k would divide by zero.
    if (squared == 0.0f) {
        throw std::runtime_error("Pit lane edge of length 0 in mesh " + mesh.name);
    }
    // k is minHalfLength divided by the half length: a=(0,0), b=(2,0) and minHalfLength 3 give
    // half length 1 and k = 3, so the ends move to (-2,0) and (4,0).
    const float k = std::sqrt(minHalfLength * minHalfLength / squared);
    TrackMap::TrackPoint first{a.x, a.y, 0};
    TrackMap::TrackPoint second{b.x, b.y, 0};
    // Written as !(k < 1) so that a NaN k also takes this branch; its NaN ends are then rejected
    // by the finiteness check below. With minHalfLength 0.5 the same edge gives k = 0.5 and is
    // kept as it is.
    if (!(k < 1.0f)) {
        first = {(a.x - m.x) * k + m.x, (a.y - m.y) * k + m.y, 0};
        second = {(b.x - m.x) * k + m.x, (b.y - m.y) * k + m.y, 0};
    }
    for (float value : {first.x, first.y, second.x, second.y}) {
        if (!std::isfinite(value)) {
            throw std::runtime_error("Pit lane edge without finite end points in mesh " + mesh.name);
        }
    }
    return {first, second};
}

std::vector<std::string> getKN5FilesNameFromDirectory(const fs::path& directory)
{
    std::vector<std::string> names;
    std::error_code error;
    // is_directory with an error_code turns a missing or unreadable folder into a warning and an
    // empty list.
    if (!fs::is_directory(directory, error)) {
        spdlog::warn("Directory not found: {}", directory.string());
        return names;
    }
    // Lists only this folder, not its subfolders, in the order the file system gives; the
    // iterator's constructor throws on failure.
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        std::error_code statusError;
        // Entries whose status cannot be read are skipped; the extension must be exactly ".kn5",
        // so ".KN5" is not listed.
        if (entry.is_regular_file(statusError) && entry.path().extension() == ".kn5") {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

} // namespace Velmora::TrackMapUtil
