/*
 * Tests how TrackMap finds the pit entry and exit lines. getPitLaneBoundaryBasedOnOrientation
 * stretches one mesh outline edge into a pit line. get2MeshForEntryAndExit finds the outline edges
 * where the pit lane enters and leaves the meshes. SquareTrack writes a complete layout into a
 * GameTree, which tests then change: its surfaces.ini, its models.ini or its kn5 files. Each test
 * compares the resulting boundary's file text and the log. generatePitLaneBoundary turns failures
 * into the all-zero boundary, while computePitLaneBoundary and the TrackMap constructor let some
 * failures throw.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "support/ByteWriter.hpp"
#include "support/GameTree.hpp"
#include "support/LogCapture.hpp"
#include "support/SquareTrack.hpp"
#include "trackmap/PitLaneBoundary.hpp"
#include "util/Util.hpp"

using namespace Velmora;
using TestSupport::GameTree;
using TestSupport::Kn5Model;
using TestSupport::Kn5Node;
using TestSupport::LogCapture;
using TestSupport::SquareTrack;
using TestSupport::SquareTrackOptions;
namespace fs = std::filesystem;

namespace {

// The minimum half length passed to the edge stretching; the cases below show edges shorter than
// 24 grown to 24.
constexpr float MIN_HALF = TrackMap::PIT_LINE_MIN_HALF_LENGTH;

KN5::Object3D meshOf(std::vector<Geometry::Point> vertices)
{
    // Only vertices are set; tests that need triangles assign indices afterwards.
    KN5::Object3D mesh;
    mesh.type = KN5::Mesh;
    mesh.vertices = std::move(vertices);
    return mesh;
}

std::vector<TrackMap::TrackPoint> lane(std::initializer_list<Geometry::Point> points)
{
    std::vector<TrackMap::TrackPoint> out;
    for (const Geometry::Point& p : points) {
        // Distance is left at 0 because the edge search uses only x and y.
        out.push_back({p.x, p.y, 0});
    }
    return out;
}

// The boundary of the square layout written into `tree`.
PitBoundary computeFor(const GameTree& tree, const std::string& config = "")
{
    // Builds the whole TrackMap for the layout and keeps only its pitBoundary.
    return TrackMap(tree.roots(), "square", config, false).pitBoundary;
}

// A square track whose model file holds a pit mesh placed `shift` along x from
// the usual one, with the given root name.
Kn5Model shiftedModel(const SquareTrack& layout, const std::string& rootName, float shift)
{
    // The copy keeps the layout's model but replaces the root's children with one "PITS" transform
    // holding a "1PIT" grid moved by shift along x. The root name decides whether the model counts
    // as physics: "track_physics" does, as the tests below show.
    Kn5Model model = layout.model;
    model.root.name = rootName;
    std::vector<Kn5Node> pit = TestSupport::gridMeshes("1PIT", layout.pitMeshX0() + shift, layout.pitMeshZ0(),
                                                       layout.pitMeshX1() + shift, layout.pitMeshZ1(),
                                                       layout.options.pitMeshColumns, layout.options.pitMeshRows);
    model.root.children = {Kn5Node::transform("PITS", pit)};
    return model;
}

// A square layout written without a models ini, for the tests of which model
// files are read.
class PitLaneBoundaryModelsTest : public ::testing::Test {
protected:
    static SquareTrackOptions withoutModelsIni()
    {
        SquareTrackOptions options;
        // Leaving out the models ini lets each test write its own, or exercise the scan of the
        // layout folder.
        options.writeModelsIni = false;
        return options;
    }

    // Writes the layout into the game tree and gives its track folder.
    fs::path writeLayout(const std::string& config)
    {
        layout.writeInto(tree.game(), "square", config);
        return tree.trackFolder("square");
    }

    GameTree tree;
    const SquareTrack layout{withoutModelsIni()};
};

} // namespace

TEST(PitLaneBoundaryTest, PitLineFromOneOutlineEdge)
{
    struct Case {
        const char* name;
        Geometry::Point a;
        Geometry::Point b;
        Geometry::Point expectedA;
        Geometry::Point expectedB;
    };
    const Case cases[] = {
        {"length 10 is stretched to 24", {0, 0}, {10, 0}, {-7, 0}, {17, 0}},
        {"stretched along its direction", {0, 0}, {6, 8}, {-4.2f, -5.6f}, {10.2f, 13.6f}},
        {"length 30 is kept", {0, 0}, {0, 30}, {0, 0}, {0, 30}},
        {"length 24 stays", {1, 1}, {25, 1}, {1, 1}, {25, 1}},
    };
    for (const Case& c : cases) {
        const KN5::Object3D mesh = meshOf({{99, 99}, c.a, c.b});
        // The pair {1, 2} names the edge's two vertices; vertex 0 at (99, 99) is never used.
        const auto [first, second] = TrackMapUtil::getPitLaneBoundaryBasedOnOrientation(mesh, {1, 2}, MIN_HALF);
        // Example: edge (6, 8) has length 10, direction (0.6, 0.8) and middle (3, 4). Grown to
        // half length 12, it runs from (3 - 7.2, 4 - 9.6) to (3 + 7.2, 4 + 9.6).
        EXPECT_NEAR(first.x, c.expectedA.x, 1e-4) << c.name;
        EXPECT_NEAR(first.y, c.expectedA.y, 1e-4) << c.name;
        EXPECT_NEAR(second.x, c.expectedB.x, 1e-4) << c.name;
        EXPECT_NEAR(second.y, c.expectedB.y, 1e-4) << c.name;
        EXPECT_EQ(first.distance, 0) << c.name;
    }
    // Vertices 0 and 1 coincide and vertex 2 has a NaN x, so edges {0, 1} and {0, 2} have no
    // usable direction and throw runtime_error. Index 3 lies past the three vertices and throws
    // out_of_range.
    const KN5::Object3D degenerate = meshOf({{5, 5}, {5, 5}, {std::nanf(""), 0}});
    EXPECT_THROW(TrackMapUtil::getPitLaneBoundaryBasedOnOrientation(degenerate, {0, 1}, MIN_HALF), std::runtime_error);
    EXPECT_THROW(TrackMapUtil::getPitLaneBoundaryBasedOnOrientation(degenerate, {0, 2}, MIN_HALF), std::runtime_error);
    EXPECT_THROW(TrackMapUtil::getPitLaneBoundaryBasedOnOrientation(degenerate, {0, 3}, MIN_HALF), std::out_of_range);
}

TEST(PitLaneBoundaryTest, EntryAndExitEdgesAlongThePitLane)
{
    // Two meshes: the first covers x 0..10, the second x 20..30, both y 0..10.
    KN5::Object3D meshes;
    // Each mesh's indices form two triangles over its four corners, so each mesh's outline is its
    // square.
    meshes.children = {meshOf({{0, 0}, {10, 0}, {0, 10}, {10, 10}}), meshOf({{20, 0}, {30, 0}, {20, 10}, {30, 10}})};
    for (auto& mesh : meshes.children) {
        mesh.indices = {0, 1, 2, 2, 1, 3};
    }
    const auto through = lane({{-5, 5}, {5, 5}, {15, 5}, {25, 5}, {35, 5}});
    // The lane from x -5 to 35 enters the first mesh across its x = 0 edge, vertices 0 and 2. It
    // leaves the second mesh across its x = 30 edge, vertices 1 and 3.
    const auto [entry, exit] = TrackMapUtil::get2MeshForEntryAndExit(meshes, through);
    EXPECT_EQ(entry, (KN5::ChildEdgeRef{0, {0, 2}})) << entry.toString();
    EXPECT_EQ(exit, (KN5::ChildEdgeRef{1, {1, 3}})) << exit.toString();

    // A lane that crosses neither mesh, and lanes of fewer than two points, give EMPTY for both
    // ends.
    const auto missing = TrackMapUtil::get2MeshForEntryAndExit(meshes, lane({{-5, 50}, {35, 50}}));
    EXPECT_EQ(missing.first, KN5::ChildEdgeRef::EMPTY);
    EXPECT_EQ(missing.second, KN5::ChildEdgeRef::EMPTY);
    for (const auto& shortLane : {lane({}), lane({{5, 5}})}) {
        const auto none = TrackMapUtil::get2MeshForEntryAndExit(meshes, shortLane);
        EXPECT_EQ(none.first, KN5::ChildEdgeRef::EMPTY);
        EXPECT_EQ(none.second, KN5::ChildEdgeRef::EMPTY);
    }
}

TEST(PitLaneBoundaryTest, SquareTrackBoundaryMatchesTheHandComputedLines)
{
    GameTree tree;
    const SquareTrack layout; // pit mesh x 100..300 in 20 columns, top edge at y = -14
    layout.writeInto(tree.game(), "square", "");
    LogCapture log;
    const PitBoundary boundary = computeFor(tree);
    // The pit lane crosses y = -14 at x = 108 (edge 100..110) and x = 292 (edge
    // 290..300); both edges are 10 long and are stretched to 24 about their middle.
    EXPECT_EQ(boundary.toFileText(), "93 -14 117 -14 283 -14 307 -14 ") << log.dump();
    EXPECT_EQ(boundary.track, "square");
    EXPECT_EQ(boundary.config, "");
    const fs::path model = tree.trackFolder("square") / "square.kn5";
    // The log shows each step once: models.ini is read, its one model is listed and checked as a
    // physics model, then parsed with the PIT filter, with no fallback.
    EXPECT_EQ(log.count(spdlog::level::info, "Parsing " + (tree.trackFolder("square") / "models.ini").string()), 1U);
    EXPECT_EQ(log.count(spdlog::level::info, "Potential models square.kn5"), 1U);
    EXPECT_EQ(log.count(spdlog::level::info, "Checking if " + model.string() + " is physics KN5"), 1U);
    EXPECT_EQ(log.count(spdlog::level::info, "Parsing file " + model.string() + " with mesh filter PIT"), 1U);
    EXPECT_EQ(log.countContaining(spdlog::level::info, "Falling back"), 0U);

    // With wider columns the crossed edges are longer than 24 and kept as they are.
    SquareTrackOptions wide;
    // Four columns over x 100..300 make edges 50 long. The lane crosses 100..150 and 250..300,
    // both longer than 24, so they stay as they are.
    wide.pitMeshColumns = 4; // 50 per column
    GameTree other;
    const SquareTrack wideLayout(wide);
    wideLayout.writeInto(other.game(), "square", "gp");
    EXPECT_EQ(computeFor(other, "gp").toFileText(), "100 -14 150 -14 250 -14 300 -14 ");
}

// models.ini lists a visual model, a missing file and a physics model. The physics model is parsed
// alone, and the visual one never is. The missing file is warned about with its full path.
TEST_F(PitLaneBoundaryModelsTest, PhysicsModelIsPreferredAndOthersAreNotParsed)
{
    const fs::path folder = writeLayout("");
    fs::remove(folder / "square.kn5");
    shiftedModel(layout, "visual_track", 0).write(folder / "a_visual.kn5");
    shiftedModel(layout, "track_physics", 5).write(folder / "b_physics.kn5");
    TestSupport::writeBinaryFile(folder / "models.ini",
                                 "[MODEL_0]\nFILE=a_visual.kn5\n[MODEL_1]\nFILE=missing.kn5\n[MODEL_2]\n"
                                 "FILE=b_physics.kn5\n[MODEL_4]\nFILE=never.kn5\n");
    LogCapture log;
    const PitBoundary boundary = computeFor(tree);
    // The same crossing as the square track, 93, moved by 5.
    EXPECT_EQ(boundary.entry.x.x, 98) << "the physics model's mesh, shifted by 5";
    EXPECT_EQ(log.count(spdlog::level::info, "Potential models a_visual.kn5,missing.kn5,b_physics.kn5"), 1U);
    EXPECT_EQ(log.countContaining(spdlog::level::info, "Parsing file " + (folder / "a_visual.kn5").string()), 0U);
    EXPECT_EQ(
        log.count(spdlog::level::warn, "Cannot find file: " + (tree.content() / "tracks/square/missing.kn5").string()),
        1U);
}

// The physics model p.kn5 has no pit mesh. After its warning, every listed model is tried in
// order, p.kn5 again included. The search stops at s1.kn5, so s2.kn5 is never parsed.
TEST_F(PitLaneBoundaryModelsTest, FallsBackToEveryModelInOrder)
{
    const fs::path folder = writeLayout("");
    fs::remove(folder / "square.kn5");
    Kn5Model physicsWithoutPit = layout.model;
    physicsWithoutPit.root = Kn5Node::transform("track_physics", {Kn5Node::transform("empty")});
    physicsWithoutPit.write(folder / "p.kn5");
    shiftedModel(layout, "scenery", -3).write(folder / "s1.kn5");
    shiftedModel(layout, "scenery", 5).write(folder / "s2.kn5");
    TestSupport::writeBinaryFile(folder / "models.ini",
                                 "[MODEL_0]\nFILE=p.kn5\n[MODEL_1]\nFILE=s1.kn5\n[MODEL_2]\nFILE=s2.kn5\n");
    LogCapture log;
    const PitBoundary boundary = computeFor(tree);
    // With the grid moved by -3, the crossing at x 108 falls in edge 107..117. Its middle is 112,
    // and grown to 24 the line starts at 100.
    EXPECT_EQ(boundary.entry.x.x, 100) << "the first model in order with a pit mesh (shifted by -3)";
    EXPECT_EQ(log.count(spdlog::level::warn, "Cannot find pitlane mesh in physics model in " + (folder / "p.kn5").string()),
              1U);
    EXPECT_EQ(log.count(spdlog::level::info, "Falling back to parsing all models for pitlane mesh as not physics "
                                             "model found. This may take some time..."),
              1U);
    EXPECT_EQ(log.count(spdlog::level::warn, "Cannot find pitlane mesh in model " + (folder / "p.kn5").string()), 1U);
    EXPECT_EQ(log.countContaining(spdlog::level::info, "Parsing file " + (folder / "s2.kn5").string()), 0U);
}

// Without models_gp.ini the layout folder is scanned after a warning. Only gp/square.kn5 is
// listed: notes.KN5, with its upper-case extension, is not.
TEST_F(PitLaneBoundaryModelsTest, WithoutModelsIniEveryKn5OfTheLayoutFolderIsRead)
{
    const fs::path folder = writeLayout("gp");
    fs::rename(folder / "square.kn5", folder / "gp/square.kn5");
    TestSupport::writeBinaryFile(folder / "gp/notes.KN5", "x");
    LogCapture log;
    const PitBoundary boundary = computeFor(tree, "gp");
    EXPECT_TRUE(boundary.hasEntry()) << log.dump();
    EXPECT_EQ(log.count(spdlog::level::warn, "Cannot find file: " +
                                                 (tree.content() / "tracks/square/models_gp.ini").string()),
              1U);
    EXPECT_EQ(log.count(spdlog::level::info, "Will read all kn5 files for track (square, gp)"), 1U);
    EXPECT_EQ(log.count(spdlog::level::info, "Potential models gp/square.kn5"), 1U);
}

// In every case generatePitLaneBoundary gives the all-zero boundary with the track name kept. A
// missing or non-matching surfaces list still lets computePitLaneBoundary answer zeros. No model
// to read, or a broken file, makes it and the TrackMap constructor throw.
TEST(PitLaneBoundaryTest, FailuresGiveTheAllZeroBoundary)
{
    struct Case {
        const char* name;
        std::function<void(const GameTree&)> damage;
        const char* keysLogged; // the mesh filter in the parse log, when a model is parsed
        bool noAnswer;          // no model to read, or a broken file: computePitLaneBoundary throws
    };
    const fs::path data = "content/tracks/square/data";
    const Case cases[] = {
        {"no surfaces.ini", [&](const GameTree& t) { fs::remove(t.game() / data / "surfaces.ini"); }, "", false},
        {"IS_PITLANE true, 01 and a gap before SURFACE_4",
         [&](const GameTree& t) {
             // Only "1" sets the flag; "true" and "01" do not. The gap before SURFACE_4 ends the
             // list, so the filter is C alone and PIT is never used.
             t.write(data / "surfaces.ini", "[SURFACE_0]\nKEY=A\nIS_PITLANE=true\n[SURFACE_1]\nKEY=B\nIS_PITLANE=01\n"
                                            "[SURFACE_2]\nKEY=C\nIS_PITLANE=1\n[SURFACE_4]\nKEY=PIT\nIS_PITLANE=1\n");
         },
         "C", false},
        {"pit surface without KEY",
         [&](const GameTree& t) { t.write(data / "surfaces.ini", "[SURFACE_0]\nIS_PITLANE=1\n"); }, nullptr, true},
        {"model section without FILE",
         [&](const GameTree& t) { t.write("content/tracks/square/models.ini", "[MODEL_0]\nPOSITION=0\n"); }, nullptr,
         true},
        {"corrupt model",
         [&](const GameTree& t) { t.write("content/tracks/square/square.kn5", "sc6969\x06\0\0"); }, nullptr, true},
        {"placeholder that is no model",
         [&](const GameTree& t) { t.write("content/tracks/square/square.kn5", "placeholder"); }, nullptr, true},
        {"no model at all", [&](const GameTree& t) { fs::remove(t.game() / "content/tracks/square/square.kn5"); },
         nullptr, true},
    };
    for (const Case& c : cases) {
        GameTree tree;
        const SquareTrack layout;
        layout.writeInto(tree.game(), "square", "");
        // The pit lane is taken from the undamaged tree, so every case runs with the same lane.
        const auto pitLane = TrackMap(tree.roots(), "square", "", false).pitLane;
        c.damage(tree);
        LogCapture log;
        const PitBoundary boundary =
            TrackMapUtil::generatePitLaneBoundary(tree.roots(), "square", "", pitLane, MIN_HALF);
        EXPECT_EQ(boundary.toFileText(), "0 0 0 0 0 0 0 0 ") << c.name;
        EXPECT_EQ(boundary.track, "square") << c.name;
        // Rows with nullptr never reach a model parse, so no filter line is checked for them.
        if (c.keysLogged != nullptr) {
            EXPECT_EQ(log.countContaining(spdlog::level::info, std::string(" with mesh filter ") + c.keysLogged), 1U)
                << c.name << "\n"
                << log.dump();
        }
        if (c.noAnswer) {
            EXPECT_THROW(TrackMapUtil::computePitLaneBoundary(tree.roots(), "square", "", pitLane, MIN_HALF),
                         std::exception)
                << c.name;
            EXPECT_THROW(TrackMap(tree.roots(), "square", "", false), std::exception) << c.name;
        } else {
            EXPECT_EQ(TrackMapUtil::computePitLaneBoundary(tree.roots(), "square", "", pitLane, MIN_HALF).toFileText(),
                      "0 0 0 0 0 0 0 0 ")
                << c.name;
        }
    }
    LogCapture quiet;
    // With empty roots and the track name "..", generate gives a boundary without entry, while
    // compute throws UnsafePathError.
    EXPECT_FALSE(TrackMapUtil::generatePitLaneBoundary(Util::ContentRoots(), "..", "", {}, MIN_HALF).hasEntry());
    EXPECT_THROW(TrackMapUtil::computePitLaneBoundary(Util::ContentRoots(), "..", "", {}, MIN_HALF),
                 Util::UnsafePathError);
}

// CRLF line ends are accepted, and a CSPFACE section takes the place of the SURFACE section with
// its number. Numbering must stay unbroken: after 0 and 1, SURFACE_3 is never read.
TEST(PitLaneBoundaryTest, SurfacesOfTracksMadeForTheGraphicsExtension)
{
    struct Case {
        const char* name;
        std::string surfaces;
        bool hasEntry;
    };
    // As such tracks ship it: CRLF line ends, CSPFACE_0 in place of SURFACE_0.
    const std::string cspFace = "[CSPFACE_0]\r\nKEY=GRASSFX\r\nFRICTION=0.6\r\n\r\n";
    const std::string road = "[SURFACE_1]\r\nKEY=ROAD\r\nFRICTION=0.99\r\nIS_PITLANE=0\r\n\r\n";
    const Case cases[] = {
        {"pit surface after CSPFACE_0", cspFace + road + "[SURFACE_2]\r\nKEY=PIT\r\nIS_PITLANE=1\r\n", true},
        {"CSPFACE in the middle", "[SURFACE_0]\r\nKEY=ROAD\r\n[CSPFACE_1]\r\nKEY=FX\r\n[SURFACE_2]\r\nKEY=PIT\r\n"
                                  "IS_PITLANE=1\r\n",
         true},
        {"a real gap still ends the list", cspFace + road + "[SURFACE_3]\r\nKEY=PIT\r\nIS_PITLANE=1\r\n", false},
        {"a CSPFACE section is its surface, pit lane included", "[CSPFACE_0]\r\nKEY=PIT\r\nIS_PITLANE=1\r\n", true},
        {"the pit surface a CSPFACE section among others",
         "[CSPFACE_0]\r\nKEY=PIT\r\nIS_PITLANE=1\r\n" + road + "[CSPFACE_2]\r\nKEY=GRASS\r\nIS_PITLANE=0\r\n", true},
    };
    for (const Case& c : cases) {
        GameTree tree;
        SquareTrack().writeInto(tree.game(), "square", "");
        tree.write("content/tracks/square/data/surfaces.ini", c.surfaces);
        LogCapture quiet;
        EXPECT_EQ(computeFor(tree).hasEntry(), c.hasEntry) << c.name;
    }
}

// When a surface number is declared twice, the values read last decide. The model's mesh filter
// lists the pit keys of all surfaces joined by commas, for example "PIT,PIT2".
TEST(PitLaneBoundaryTest, ASurfaceDeclaredTwiceIsTheSurfaceAsLastDeclared)
{
    struct Case {
        const char* name;
        std::string surfaces;
        const char* keys; // the mesh filter the model is parsed with
    };
    const std::string road = "[SURFACE_0]\r\nKEY=ROAD\r\nIS_PITLANE=0\r\n";
    const std::string concrete = "[SURFACE_1]\r\nKEY=CONCRETE\r\nFRICTION=0.98\r\nIS_PITLANE=0\r\n";
    const std::string pit = "[SURFACE_1]\r\nKEY=PIT\r\nFRICTION=0.97\r\nIS_PITLANE=1\r\n";
    const Case cases[] = {
        {"a plain surface, then the pit lane", road + concrete + pit, "PIT"},
        {"the pit lane, then a plain surface", road + pit + concrete, ""},
        {"declared again with the pit flag alone", road + concrete + "[SURFACE_1]\r\nIS_PITLANE=1\r\nKEY=PIT\r\n",
         "PIT"},
        {"the flag cleared by an empty value", road + pit + "[SURFACE_1]\r\nIS_PITLANE=\r\n", ""},
        {"a CSPFACE section declared twice",
         road + "[CSPFACE_1]\r\nKEY=FX\r\nIS_PITLANE=0\r\n[CSPFACE_1]\r\nKEY=PIT\r\nIS_PITLANE=1\r\n", "PIT"},
        {"other surfaces still read", pit + concrete + "[SURFACE_0]\r\nKEY=PIT\r\nIS_PITLANE=1\r\n" +
                                          "[SURFACE_2]\r\nKEY=PIT2\r\nIS_PITLANE=1\r\n",
         "PIT,PIT2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameTree tree;
        SquareTrack().writeInto(tree.game(), "square", "");
        tree.write("content/tracks/square/data/surfaces.ini", c.surfaces);
        LogCapture log;
        // An entry is expected only when the filter starts with PIT. An empty filter gives npos,
        // so no entry is expected.
        EXPECT_EQ(computeFor(tree).hasEntry(), std::string(c.keys).find("PIT") == 0);
        const fs::path model = tree.game() / "content/tracks/square/square.kn5";
        // At least one parse line must carry exactly the expected filter.
        EXPECT_GE(log.count(spdlog::level::info, "Parsing file " + model.string() + " with mesh filter " + c.keys), 1U)
            << log.dump();
    }
}

TEST(PitLaneBoundaryTest, ZeroLengthOutlineEdgeGivesNoBoundary)
{
    GameTree tree;
    SquareTrack layout;
    // A triangle with two vertices on one point: its only outline edge has
    // length 0 and sits on the pit lane's first off-track segment.
    const TrackMap::TrackPoint at{95, -7.5f, 0};
    // The model's third coordinate carries the map's y, so the two shared vertices sit at the lane
    // point (95, -7.5).
    layout.model.root = Kn5Node::transform(
        "track_physics",
        {Kn5Node::mesh("1PIT", {{at.x, 0, at.y}, {at.x, 0, at.y}, {at.x + 5, 0, at.y - 30}}, {0, 1, 2})});
    layout.writeInto(tree.game(), "square", "");
    LogCapture quiet;
    const PitBoundary boundary = computeFor(tree);
    // The zero-length edge gives the all-zero boundary instead of an exception from TrackMap.
    EXPECT_EQ(boundary.toFileText(), "0 0 0 0 0 0 0 0 ");
}

// Only lower-case ".kn5" names directly in the folder are listed, links included. The upper-case
// name, the ".kn5.bak" file, the folder named sub.kn5 and files inside it are left out.
TEST(PitLaneBoundaryTest, Kn5FilesOfAFolder)
{
    TestSupport::TempDir dir;
    dir.write("b.kn5", "x");
    dir.write("a.kn5", "x");
    dir.write("c.KN5", "x");
    dir.write("d.kn5.bak", "x");
    dir.write("sub.kn5/e.kn5", "x");
    fs::create_symlink(dir.path() / "a.kn5", dir.path() / "link.kn5");
    std::vector<std::string> names = TrackMapUtil::getKN5FilesNameFromDirectory(dir.path());
    // The listing order is not fixed, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.kn5", "b.kn5", "link.kn5"}));

    LogCapture log;
    // A missing folder gives an empty list and one warning naming it.
    EXPECT_TRUE(TrackMapUtil::getKN5FilesNameFromDirectory(dir.path() / "none").empty());
    EXPECT_EQ(log.count(spdlog::level::warn, "Directory not found: " + (dir.path() / "none").string()), 1U);
}
