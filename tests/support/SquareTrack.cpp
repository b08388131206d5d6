/*
 * Builds a square test layout in memory and writes it out as game files. The constructor fills the
 * racing-line and pit-lane point lists and assembles the KN5 node tree from `options`. The
 * crossing helpers work out, from the same geometry, where the pit lane meets the pit mesh's top
 * edge. writeInto then writes the lanes, the optional ini files, the ui description and the model
 * below the game folder. The lanes and model are built once, in the constructor, so changing the
 * public `options` afterwards leaves them out of step with what writeInto reads from `options`.
 */
#include "support/SquareTrack.hpp"

#include <cmath>

#include "support/ByteWriter.hpp"

namespace fs = std::filesystem;

namespace Velmora::TestSupport {

namespace {

// The racing line at arc length `t` from its start at the middle of the bottom side.
LanePoint racingLinePoint(float side, float t)
{
    // Shifting by half a side puts t = 0 at the middle of the bottom side, and fmod wraps laps:
    // with side 400, t = 1700 gives u = 1900 mod 1600 = 300, on the bottom side at x = 300; the
    // returned point keeps the unwrapped t.
    const float u = std::fmod(t + side / 2, 4 * side);
    if (u < side) {
        return {u, 0, t};
    }
    // Right side, going up: with side 400, u = 500 gives (400, 100).
    if (u < 2 * side) {
        return {side, u - side, t};
    }
    if (u < 3 * side) {
        // The top side runs back towards x = 0.
        return {side - (u - 2 * side), side, t};
    }
    // The last quarter is the left side, coming down to y = 0 at u = 4 side.
    return {0, side - (u - 3 * side), t};
}

// The pit lane's y at `x`: on the straight, down a ramp, along, back up.
float pitLaneY(const SquareTrackOptions& o, float x)
{
    const float s = o.side;
    // Outside 0.2 to 0.8 side the pit lane lies on the start straight itself.
    if (x <= 0.2f * s || x >= 0.8f * s) {
        return 0;
    }
    if (x < 0.3f * s) {
        // The entry ramp falls linearly: with side 400 and pitOffset 20, x = 100 gives -20 * (100
        // - 80) / 40 = -10.
        return -o.pitOffset * (x - 0.2f * s) / (0.1f * s);
    }
    if (x > 0.7f * s) {
        // The exit ramp mirrors the entry about x = 0.5 side.
        return -o.pitOffset * (0.8f * s - x) / (0.1f * s);
    }
    return -o.pitOffset;
}

} // namespace

SquareTrack::SquareTrack(SquareTrackOptions o)
    : options(std::move(o))
{
    const float s = options.side;
    // The count is truncated: with the defaults, 1600 / 10 gives 160 points, the last at t = 1590,
    // so the lane ends one spacing before it closes the loop.
    const int racingPoints = static_cast<int>(4 * s / options.spacing);
    for (int k = 0; k < racingPoints; ++k) {
        fastLane.points.push_back(racingLinePoint(s, static_cast<float>(k) * options.spacing));
        // Each point is halfWidth from both edges.
        fastLane.sides.push_back({options.halfWidth, options.halfWidth});
    }

    // Pit points sit half a spacing off the racing-line points, never on a quad border.
    float travelled = 0;
    // The range 0.1 to 0.9 side is wider than the ramps, so the first and last points lie on the
    // straight; with the defaults x runs 45, 55, ... 355.
    for (float x = 0.1f * s + options.pitSpacing / 2; x < 0.9f * s; x += options.pitSpacing) {
        const LanePoint p{x, pitLaneY(options, x), 0};
        if (!pitLane.points.empty()) {
            const LanePoint& last = pitLane.points.back();
            // The third coordinate is the distance covered so far, summed over straight segments,
            // so ramp segments count their slope; the first point gets 0.
            travelled += std::hypot(p.x - last.x, p.y - last.y);
        }
        pitLane.points.push_back({p.x, p.y, travelled});
    }

    // Mesh names begin with "1" and the pit key, the key that writeInto lists as the pit-lane
    // surface in surfaces.ini, just as the road grid's "1ROAD" matches KEY=ROAD.
    std::vector<Kn5Node> pitMeshes =
        gridMeshes("1" + options.pitKey, pitMeshX0(), pitMeshZ0(), pitMeshX1(), pitMeshZ1(), options.pitMeshColumns,
                   options.pitMeshRows);
    // A skinned mesh named like a pit surface is never taken.
    pitMeshes.push_back(Kn5Node::skinnedMesh("1" + options.pitKey + "_MARSHAL",
                                             {{0, 0, -30}, {s, 0, -30}, {0, 0, -10}}, {0, 1, 2}));
    std::vector<Kn5Node> track;
    // With zero road columns or rows the TRACK node holds only the light and the pits.
    if (options.roadMeshColumns > 0 && options.roadMeshRows > 0) {
        track = gridMeshes("1ROAD", -options.halfWidth, -options.halfWidth, s + options.halfWidth,
                           s + options.halfWidth, options.roadMeshColumns, options.roadMeshRows);
    }
    track.push_back(Kn5Node::ofType(7, "LIGHT_SUN"));
    track.push_back(Kn5Node::transform("PITS", std::move(pitMeshes)));
    model.version = options.kn5Version;
    // The second texture is half the size of the first.
    model.textures = {{"asphalt.dds", options.textureSize, {}}, {"grass.dds", options.textureSize / 2, {}}};
    model.materials = {Kn5Material{}, Kn5Material{"pit", "ksPerPixelNM", 3, 2}};
    // The tree is root, then TRACK, then the road grid, the light and PITS, in that order.
    model.root = Kn5Node::transform(options.rootName, {Kn5Node::transform("TRACK", std::move(track))});
}

// Linear interpolation along the entry ramp: the defaults (side 400, pitOffset 20, halfWidth 6)
// give pitMeshZ1 = -14, so 80 + 40 * 14 / 20 = 108. The result stays on the ramp only while
// halfWidth < pitOffset.
float SquareTrack::entryCrossingX() const
{
    // The ramp from (0.2 side, 0) to (0.3 side, -pitOffset) meets y = pitMeshZ1().
    return 0.2f * options.side + 0.1f * options.side * (-pitMeshZ1() / options.pitOffset);
}

float SquareTrack::exitCrossingX() const
{
    // The exit ramp mirrors the entry, so the defaults give 400 - 108 = 292.
    return options.side - entryCrossingX();
}

void SquareTrack::writeInto(const fs::path& gameFolder, const std::string& track, const std::string& config) const
{
    const fs::path trackFolder = gameFolder / "content" / "tracks" / track;
    const fs::path layout = trackFolder / config;
    // The AI files and data inis go in the config folder; with an empty config, as the demo
    // passes, they land directly in the track folder.
    writeBinaryFile(layout / "ai" / "fast_lane.ai", fastLane.fastLaneBytes());
    writeBinaryFile(layout / "ai" / "pit_lane.ai", pitLane.pitLaneBytes());
    if (options.writeSurfacesIni) {
        writeBinaryFile(layout / "data" / "surfaces.ini",
                        "[SURFACE_0]\nKEY=ROAD\nFRICTION=0.99\nIS_PITLANE=0\n\n"
                        "[SURFACE_1]\nKEY=" + options.pitKey + "\nFRICTION=0.97\nIS_PITLANE=1\n");
    }
    if (options.writeSectionsIni) {
        writeBinaryFile(layout / "data" / "sections.ini", sectionsIni());
    }
    writeBinaryFile(trackFolder / "ui" / config / "ui_track.json",
                    "{\n  \"name\": \"Square " + track + "\",\n  \"country\": \"Nowhere\",\n  \"city\": \"Testville\","
                    "\n  \"length\": \"" + std::to_string(static_cast<int>(4 * options.side)) + "\"\n}\n");
    if (options.writeModelsIni) {
        const std::string ini = config.empty() ? "models.ini" : "models_" + config + ".ini";
        // The ini names options.modelFile, the same name the model is written under below, so the
        // two agree.
        writeBinaryFile(trackFolder / ini, "[MODEL_0]\nFILE=" + options.modelFile + "\nPOSITION=0,0,0\n");
    }
    // The model is written even when writeModelsIni is off.
    model.write(trackFolder / options.modelFile);
}

std::string SquareTrack::sectionsIni()
{
    // IN and OUT are fractions of a lap, so the two sections cover the first half.
    return "[SECTION_0]\nIN=0\nOUT=0.25\nTEXT=Start straight\n\n[SECTION_1]\nIN=0.25\nOUT=0.5\nTEXT=Back straight\n";
}

} // namespace Velmora::TestSupport
