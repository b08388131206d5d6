/*
 * Checks TrackMap, which reads a layout's fast and pit lanes, trims the pit lane to its part off
 * the track, tells which track quad a point lies in, and finds the pit boundary. The boundary is
 * either read from a cache file or computed from the track model and written there. Each test
 * builds a SquareTrack layout in a GameTree, constructs TrackMap with useCache on or off, and
 * checks the lanes, the boundary and the info and warning lines caught by LogCapture. The cache
 * rules under test are these: a file carrying this version's note stands as written, a file
 * without the note is computed again once, nothing is written while no model can be read, and a
 * failed write stops construction.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/ByteWriter.hpp"
#include "support/GameTree.hpp"
#include "support/LogCapture.hpp"
#include "support/SquareTrack.hpp"
#include "support/TempDir.hpp"
#include "trackmap/TrackMap.hpp"
#include "util/Util.hpp"

using namespace Velmora;
using TestSupport::GameTree;
using TestSupport::LogCapture;
using TestSupport::SquareTrack;
namespace fs = std::filesystem;

namespace {

// A square lap through (0,0), (10,0), (10,10), (0,10), 2 wide, its edges on
// the corners' bisectors: four quads, quad 0 being the left side.
TrackMap squareLap()
{
    TrackMap map;
    auto side = [](float lx, float ly, float rx, float ry) {
        return TrackMap::SideLanePoint{{lx, ly, 0}, {rx, ry, 0}};
    };
    // Quad i lies between side points i-1 and i, and quad 0 closes the loop from point 3 back to
    // point 0. The cases below bear this out: (5, 0.5) on the bottom straight lands in quad 1.
    map.sideLanes = {side(-1, -1, 1, 1), side(11, -1, 9, 1), side(11, 11, 9, 9), side(-1, 11, 1, 9)};
    return map;
}

// A cache file as the writer writes it.
std::string withNote(const PitBoundary& boundary)
{
    // The note line after the numbers marks a file as written by this version. Files without it
    // are computed again.
    return boundary.toFileText() + "\n" + std::string(TrackMap::PIT_BOUNDARY_NOTE) + "\n";
}

// The note line of the version before, which also wrote it below the all-zero
// file of a layout that had no model to read.
const std::string PREVIOUS_NOTE =
    "\n# pit surfaces: CSPFACE_<n> is surface n; a repeated KEY or IS_PITLANE counts as last given\n";

// The pair in parentheses is track and layout, and the layout here is empty.
const std::string NO_BOUNDARY_WARNING =
    "No valid pit boundary found for track (square,). Pitlane entry and exit detection will not work.";

} // namespace

TEST(TrackMapTest, PointsOnTheTrackAreFoundFromAnyStart)
{
    const TrackMap map = squareLap();
    struct Case {
        const char* name;
        Geometry::Point point;
        std::optional<std::size_t> quad;
    };
    // A point inside the loop but off the 2-wide band, or one far outside, lies on no quad.
    const Case cases[] = {
        {"bottom straight", {5, 0.5f}, 1},
        {"right side", {10, 5}, 2},
        {"closing quad 0", {0, 5}, 0},
        {"inside the loop", {5, 5}, std::nullopt},
        {"outside", {30, 30}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The start only sets where the search begins. Starts 4 and 99, past the last quad, give
        // the same answers as valid ones.
        for (std::size_t start : {0U, 1U, 2U, 3U, 4U, 99U}) {
            EXPECT_EQ(map.isOnTrack(c.point, start), c.quad) << c.name << " from " << start;
        }
    }
    // A map with no side lanes finds nothing.
    EXPECT_EQ(TrackMap().isOnTrack({0, 0}, 0), std::nullopt);
}

TEST(TrackMapTest, DistanceToPolylineVerticesOnly)
{
    const std::vector<TrackMap::TrackPoint> two{{0, 0, 0}, {10, 0, 10}};
    // (5, 0) sits on the segment yet gets 5, its distance to either end.
    EXPECT_EQ(TrackMap::distanceFromPolyLine({5, 0}, two), 5) << "the segment between vertices is not measured";
    // (13, 4) is 3 and 4 away from (10, 0), so the distance is sqrt(9 + 16) = 5.
    EXPECT_EQ(TrackMap::distanceFromPolyLine({13, 4}, two), 5);
    // A single vertex, even one the point sits on, gives the 1e9 fallback, and so does an empty
    // line.
    EXPECT_EQ(TrackMap::distanceFromPolyLine({1, 1}, {{1, 1, 0}}), 1e9f);
    EXPECT_EQ(TrackMap::distanceFromPolyLine({1, 1}, {}), 1e9f);
    // A point about 3e9 from the nearest vertex is reported as 1e9 as well.
    EXPECT_EQ(TrackMap::distanceFromPolyLine({3e9f, 0}, two), 1e9f);

    // The vertical segment at x = 3 counts for (0, 5) on its left but not for (4, 5) on its right.
    EXPECT_TRUE(TrackMap::pointIntersectsSegment({0, 5}, {3, 0}, {3, 10}));
    EXPECT_FALSE(TrackMap::pointIntersectsSegment({4, 5}, {3, 0}, {3, 10}));
}

TEST(TrackMapTest, PitLaneIsTrimmedToItsPartOffTheTrack)
{
    GameTree tree;
    const SquareTrack layout;
    layout.writeInto(tree.game(), "square", "");
    LogCapture log;
    const TrackMap map(tree.roots(), "square", "", false);

    // There is one side lane point for each fast lane point.
    ASSERT_EQ(map.sideLanes.size(), layout.fastLane.points.size());
    // The pit lane leaves the straight at x = 80 and rejoins at 320; its points
    // sit at 45, 55, ...: the last on-track point before is at 85, the first after at 315.
    ASSERT_FALSE(map.pitLane.empty());
    EXPECT_EQ(map.pitLane.front().x, 85);
    EXPECT_EQ(map.pitLane.back().x, 315);
    // The kept points run 85, 95, ..., 315, which is (315 - 85) / 10 + 1 = 24 points.
    EXPECT_EQ(map.pitLane.size(), 24U);
    // The front point still touches the track, and the next one is already off it.
    EXPECT_TRUE(map.isOnTrack(map.pitLane.front().point(), 0).has_value());
    EXPECT_FALSE(map.isOnTrack(map.pitLane[1].point(), 0).has_value());
    EXPECT_EQ(map.pitBoundary.track, "square");
    EXPECT_TRUE(map.pitBoundary.hasEntry());
    // With useCache false the cache is neither looked up nor created.
    EXPECT_FALSE(fs::exists(tree.cache())) << "no cache without useCache";
    EXPECT_EQ(log.countContaining(spdlog::level::info, "Pit boundary does not exists in cache"), 0U);
}

TEST(TrackMapTest, PitLaneStartingOnTheTrackStaysWhole)
{
    GameTree tree;
    SquareTrack layout;
    // Move the pit lane onto the start straight: the point nearest the start is on the track.
    for (auto& p : layout.pitLane.points) {
        p.y = 0;
    }
    layout.writeInto(tree.game(), "square", "");
    LogCapture quiet;
    const TrackMap map(tree.roots(), "square", "", false);
    // No point is cut, so the trimmed lane keeps its full length.
    EXPECT_EQ(map.pitLane.size(), layout.pitLane.points.size());
}

TEST(TrackMapTest, MissingLaneFilesFailConstruction)
{
    GameTree tree;
    SquareTrack().writeInto(tree.game(), "square", "gp");
    // Files are removed one after another and stay removed: the first pass lacks only pit_lane.ai,
    // the second lacks both. Since the second pass names fast_lane.ai, the fast lane is opened
    // first.
    for (const char* lane : {"pit_lane.ai", "fast_lane.ai"}) {
        fs::remove(tree.trackFolder("square") / "gp/ai" / lane);
        LogCapture quiet;
        try {
            TrackMap{tree.roots(), "square", "gp", true};
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            // Named in the server's content folder, which holds the track, not in a main one that does not exist.
            EXPECT_EQ(std::string(e.what()),
                      "Cannot open file: " + (tree.content() / "tracks/square/gp/ai" / lane).string());
        }
    }
    // A track name that climbs out of the tracks folder is refused with UnsafePathError.
    EXPECT_THROW((TrackMap{tree.roots(), "../square", "gp", true}), Util::UnsafePathError);
}

TEST(TrackMapTest, CachedBoundaryIsUsedAsWritten)
{
    GameTree tree;
    SquareTrack().writeInto(tree.game(), "square", "");
    const fs::path cacheFile = tree.cache() / "tracks/pit_boundary_square_.pb";
    struct Case {
        const char* name;
        std::string text;
        Geometry::Segment entry;
        Geometry::Segment exit;
    };
    // Files carry this version's note (see AFileOfAnEarlierVersionIsComputedAgainOnce).
    const std::string note = "\n" + std::string(TrackMap::PIT_BOUNDARY_NOTE) + "\n";
    // The first eight whitespace-separated numbers give the entry and then the exit, each as x1 y1
    // x2 y2. Anything after them is ignored and missing numbers read as zero. A NaN, an infinity,
    // a value beyond a float or a non-number zeroes the whole boundary.
    const Case cases[] = {
        {"eight numbers", "1 2 3 4 5 6 7 8 " + note, {{1, 2}, {3, 4}}, {{5, 6}, {7, 8}}},
        {"line breaks and more after the eighth", "1\n2\t3 4 5 6 7 8 9 junk" + note, {{1, 2}, {3, 4}},
         {{5, 6}, {7, 8}}},
        {"fewer than eight", "1 2 3" + note, {{1, 2}, {3, 0}}, {}},
        {"all zero", "0 0 0 0 0 0 0 0 " + note, {}, {}},
        {"not a number", "nan 2 3 4 5 6 7 8 " + note, {}, {}},
        {"infinite", "1 2 3 4 5 6 inf 8 " + note, {}, {}},
        {"overflowing", "1 2 3 1e39 5 6 7 8 " + note, {}, {}},
        {"text", "garbage" + note, {}, {}},
    };
    for (const Case& c : cases) {
        TestSupport::writeBinaryFile(cacheFile, c.text);
        LogCapture log;
        const TrackMap map(tree.roots(), "square", "", true);
        EXPECT_EQ(map.pitBoundary.entry, c.entry) << c.name;
        EXPECT_EQ(map.pitBoundary.exit, c.exit) << c.name;
        EXPECT_EQ(log.countContaining(spdlog::level::info, "Computing it"), 0U) << c.name;
        // The no-boundary warning appears exactly when the boundary read has no entry.
        EXPECT_EQ(log.count(spdlog::level::warn, NO_BOUNDARY_WARNING), map.pitBoundary.hasEntry() ? 0U : 1U) << c.name;
        EXPECT_EQ(TestSupport::readFile(cacheFile), c.text) << "the file is never rewritten";
    }
}

TEST(TrackMapTest, MissingCacheIsComputedOnceAndWritten)
{
    GameTree tree;
    SquareTrack().writeInto(tree.game(), "square", "");
    const fs::path cacheFile = tree.cache() / "tracks/pit_boundary_square_.pb";
    {
        LogCapture log;
        const TrackMap map(tree.roots(), "square", "", true);
        // A missing file is logged as being computed, then as saved, each exactly once.
        EXPECT_EQ(log.count(spdlog::level::info, "Pit boundary does not exists in cache for track: (square,) at: " +
                                                     cacheFile.string() + ". Computing it..."),
                  1U)
            << log.dump();
        EXPECT_EQ(log.count(spdlog::level::info, "New pit boundary saved in cache for (square,) at: " +
                                                     cacheFile.string()),
                  1U);
        // The file holds the computed boundary's text followed by this version's note.
        EXPECT_EQ(TestSupport::readFile(cacheFile), withNote(map.pitBoundary));
    }
    LogCapture log;
    const TrackMap again(tree.roots(), "square", "", true);
    // The second start reads the file and computes nothing.
    EXPECT_EQ(log.countContaining(spdlog::level::info, "Computing it"), 0U);
    EXPECT_TRUE(again.pitBoundary.hasEntry());
}

TEST(TrackMapTest, NoBoundaryIsCachedAsZerosWithAWarning)
{
    GameTree tree;
    TestSupport::SquareTrackOptions options;
    // Without surfaces.ini no pit lane is found on the model.
    options.writeSurfacesIni = false;
    SquareTrack(options).writeInto(tree.game(), "square", "");
    LogCapture log;
    const TrackMap map(tree.roots(), "square", "", true);
    EXPECT_FALSE(map.pitBoundary.hasEntry());
    // An all-zero boundary is still written with the note, because the models were read. Only the
    // saved info line is left out.
    EXPECT_EQ(TestSupport::readFile(tree.cache() / "tracks/pit_boundary_square_.pb"),
              withNote(PitBoundary("square", "", {}, {})));
    EXPECT_EQ(log.countContaining(spdlog::level::info, "New pit boundary saved"), 0U);
    EXPECT_EQ(log.count(spdlog::level::warn, NO_BOUNDARY_WARNING), 1U);

    // The models were read: their answer, none, stands.
    LogCapture next;
    const TrackMap again(tree.roots(), "square", "", true);
    EXPECT_EQ(next.countContaining(spdlog::level::info, "Computing it"), 0U) << next.dump();
    // The warning repeats at every start that reads the zero file.
    EXPECT_EQ(next.count(spdlog::level::warn, NO_BOUNDARY_WARNING), 1U);
}

TEST(TrackMapTest, AFileOfAnEarlierVersionIsComputedAgainOnce)
{
    // Files written before the current reading of surfaces.ini (CSPFACE
    // sections as surfaces, a surface declared twice taken as last declared)
    // may hold another pit lane's lines, or none where there is one; the
    // version before wrote its note below an all-zero file for a layout whose
    // models were not there. A file of this version stands, none included.
    const std::string pitAsCspFace = "[CSPFACE_0]\nKEY=PIT\nIS_PITLANE=1\n";
    const std::string pitDeclaredLast = "[SURFACE_0]\nKEY=ROAD\nIS_PITLANE=0\n[SURFACE_0]\nKEY=PIT\nIS_PITLANE=1\n";
    const std::string noPitSurface = "[SURFACE_0]\nKEY=ROAD\n";
    const std::string wrong = "1 2 3 4 5 6 7 8 ";
    const std::string none = "0 0 0 0 0 0 0 0 ";
    const std::string note = "\n" + std::string(TrackMap::PIT_BOUNDARY_NOTE) + "\n";
    enum class Expect { COMPUTED, WRONG_KEPT, NONE };
    struct Case {
        const char* name;
        std::string cached;
        std::string surfaces;
        Expect boundary;
        bool computedAgain;
    };
    // Every file without this version's note is computed again, whatever it held. Both files with
    // the note stand as written, even a boundary the models no longer give and an all-zero one
    // where the models now find a pit lane.
    const Case cases[] = {
        {"old file with a boundary, the pit lane found now", wrong, pitAsCspFace, Expect::COMPUTED, true},
        {"old file with a boundary, none found now", wrong, noPitSurface, Expect::NONE, true},
        {"old file without a boundary, the pit lane found now", none, pitAsCspFace, Expect::COMPUTED, true},
        {"old file without a boundary, still none", none, noPitSurface, Expect::NONE, true},
        {"file of the reading before, a surface declared twice",
         none + "\n# no pit lane found (CSPFACE sections read as surfaces)\n", pitDeclaredLast, Expect::COMPUTED, true},
        {"all-zero file of the version before, the pit lane found now", none + PREVIOUS_NOTE, pitAsCspFace,
         Expect::COMPUTED, true},
        {"all-zero file of the version before, still none", none + PREVIOUS_NOTE, noPitSurface, Expect::NONE, true},
        {"file of the version before with a boundary, the models give theirs", wrong + PREVIOUS_NOTE, pitAsCspFace,
         Expect::COMPUTED, true},
        {"file of the version before with a boundary, none found now", wrong + PREVIOUS_NOTE, noPitSurface,
         Expect::NONE, true},
        {"file of this version with a boundary", wrong + note, pitAsCspFace, Expect::WRONG_KEPT, false},
        {"all-zero file of this version, the models read then held no pit lane", none + note, pitAsCspFace,
         Expect::NONE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameTree tree;
        SquareTrack().writeInto(tree.game(), "square", "");
        tree.write("content/tracks/square/data/surfaces.ini", c.surfaces);
        const fs::path cacheFile = tree.cache() / "tracks/pit_boundary_square_.pb";
        TestSupport::writeBinaryFile(cacheFile, c.cached);
        PitBoundary expected("square", "", {}, {});
        if (c.boundary == Expect::COMPUTED) {
            LogCapture quiet;
            // The expected boundary comes from a run that bypasses the cache.
            expected = TrackMap(tree.roots(), "square", "", false).pitBoundary;
            ASSERT_TRUE(expected.hasEntry());
        } else if (c.boundary == Expect::WRONG_KEPT) {
            // These are the stale numbers as the file parser reads them.
            expected = PitBoundary::fromFileText(wrong, "square", "");
        }
        {
            LogCapture log;
            const TrackMap map(tree.roots(), "square", "", true);
            EXPECT_EQ(map.pitBoundary.entry, expected.entry);
            EXPECT_EQ(map.pitBoundary.exit, expected.exit);
            EXPECT_EQ(log.count(spdlog::level::info, "Pit boundary cached for track: (square,) at: " +
                                                         cacheFile.string() +
                                                         " was written by an earlier version. Computing it again..."),
                      c.computedAgain ? 1U : 0U)
                << log.dump();
            // The models were read: an older boundary they do not bear out goes, with a warning.
            const bool dropped = c.computedAgain && c.boundary == Expect::NONE &&
                                 PitBoundary::fromFileText(c.cached, "square", "").hasEntry();
            EXPECT_EQ(log.count(spdlog::level::warn, "Dropped the pit boundary cached for (square,) at: " +
                                                         cacheFile.string() +
                                                         ": the models read now hold no pit lane"),
                      dropped ? 1U : 0U)
                << log.dump();
        }
        // A file that was computed again is rewritten with the note, while a kept file stays byte
        // for byte as it was.
        EXPECT_EQ(TestSupport::readFile(cacheFile), c.computedAgain ? withNote(expected) : c.cached);
        LogCapture log;
        const TrackMap again(tree.roots(), "square", "", true);
        EXPECT_EQ(again.pitBoundary.entry, expected.entry);
        // The second start finds the note and computes nothing.
        EXPECT_EQ(log.countContaining(spdlog::level::info, "Computing it"), 0U) << "once: " << log.dump();
    }
}

// While the layout gives nothing to compute from (no model beside the server,
// as where the track tool's files are copied, or one that cannot be read),
// nothing is written: an older file stays as it is and its boundary serves,
// every start tries again, and the first start that finds the model computes
// the boundary.
TEST(TrackMapTest, NothingIsCachedWhileTheLayoutGivesNothingToComputeFrom)
{
    // Each model problem is tried against each cache state below.
    struct Model {
        const char* name;
        std::optional<std::string> content; // none: no model file at all
        const char* warning;
    };
    struct Cached {
        const char* name;
        std::optional<std::string> text; // none: no file
        Geometry::Segment entry;
        const char* computing;
    };
    const Model models[] = {
        {"no model", std::nullopt, "No track model found for (square,)"},
        {"a model that cannot be read", "a placeholder, not a model", "Cannot read model "},
    };
    // An old file's numbers serve as read, and with no file the boundary is empty.
    const Cached files[] = {
        {"no file", std::nullopt, {}, "Pit boundary does not exists in cache for track: (square,)"},
        {"an older file with a boundary", "1 2 3 4 5 6 7 8 ", {{1, 2}, {3, 4}}, "was written by an earlier version"},
        {"an older all-zero file", "0 0 0 0 0 0 0 0 ", {}, "was written by an earlier version"},
        {"a file of the version before with a boundary", "1 2 3 4 5 6 7 8 " + PREVIOUS_NOTE, {{1, 2}, {3, 4}},
         "was written by an earlier version"},
        {"an all-zero file the version before wrote without models", "0 0 0 0 0 0 0 0 " + PREVIOUS_NOTE, {},
         "was written by an earlier version"},
    };
    for (const Model& m : models) {
        for (const Cached& f : files) {
            SCOPED_TRACE(std::string(m.name) + ", " + f.name);
            GameTree tree;
            SquareTrack().writeInto(tree.game(), "square", "");
            const fs::path model = tree.game() / "content/tracks/square/square.kn5";
            // The real model's bytes are kept so they can be restored after the failing starts.
            const std::string realModel = TestSupport::readFile(model);
            if (m.content) {
                TestSupport::writeBinaryFile(model, *m.content);
            } else {
                fs::remove(model);
            }
            const fs::path cacheFile = tree.cache() / "tracks/pit_boundary_square_.pb";
            if (f.text) {
                TestSupport::writeBinaryFile(cacheFile, *f.text);
            }
            // Two starts show that a failed start leaves nothing behind that stops the next one
            // from trying.
            for (int start = 0; start < 2; ++start) {
                LogCapture log;
                const TrackMap map(tree.roots(), "square", "", true);
                EXPECT_EQ(map.pitBoundary.entry, f.entry);
                EXPECT_EQ(log.countContaining(spdlog::level::info, f.computing), 1U)
                    << "tried again at every start: " << log.dump();
                EXPECT_EQ(log.countContaining(spdlog::level::warn, m.warning), 1U) << log.dump();
                // Each start warns that nothing was saved.
                EXPECT_EQ(log.countContaining(spdlog::level::warn, "Pit boundary not saved in cache for (square,): it "
                                                                   "is computed again next time."),
                          1U)
                    << log.dump();
                // An existing file is untouched, and none is created when there was none.
                if (f.text) {
                    EXPECT_EQ(TestSupport::readFile(cacheFile), *f.text);
                } else {
                    EXPECT_FALSE(fs::exists(cacheFile));
                }
            }

            // With the real model back, the first start computes the boundary and writes it with
            // the note, replacing even an old file's numbers.
            TestSupport::writeBinaryFile(model, realModel);
            LogCapture log;
            const TrackMap withModel(tree.roots(), "square", "", true);
            EXPECT_TRUE(withModel.pitBoundary.hasEntry()) << log.dump();
            EXPECT_EQ(TestSupport::readFile(cacheFile), withNote(withModel.pitBoundary));
        }
    }
}

TEST(TrackMapTest, UnreadableModelIsNotCachedSoTheNextSessionTriesAgain)
{
    GameTree tree;
    SquareTrack().writeInto(tree.game(), "square", "");
    const fs::path model = tree.game() / "content/tracks/square/square.kn5";
    const std::string realModel = TestSupport::readFile(model);
    // Bytes that are not a model make the model reader fail.
    TestSupport::writeBinaryFile(model, "a placeholder, not a model");
    const fs::path cacheFile = tree.cache() / "tracks/pit_boundary_square_.pb";
    {
        LogCapture log;
        const TrackMap map(tree.roots(), "square", "", true);
        EXPECT_FALSE(map.pitBoundary.hasEntry());
        EXPECT_FALSE(fs::exists(cacheFile));
        // The reader's own reason follows the model path in the warning.
        EXPECT_EQ(log.countContaining(spdlog::level::warn, "Cannot read model " + model.string() +
                                                               ": Magic number not found in the file."),
                  1U)
            << log.dump();
        // The boundary is empty for this start, so the no-boundary warning appears once.
        EXPECT_EQ(log.count(spdlog::level::warn, NO_BOUNDARY_WARNING), 1U);
    }
    // Restoring the model lets the next construction compute the boundary and cache it.
    TestSupport::writeBinaryFile(model, realModel);
    LogCapture log;
    const TrackMap again(tree.roots(), "square", "", true);
    EXPECT_TRUE(again.pitBoundary.hasEntry());
    EXPECT_EQ(TestSupport::readFile(cacheFile), withNote(again.pitBoundary));
}

TEST(TrackMapTest, UnwritableCacheStopsConstruction)
{
    GameTree tree;
    SquareTrack().writeInto(tree.game(), "square", "");
    const fs::path cacheFile = tree.cache() / "tracks/pit_boundary_square_.pb";
    // A folder at the file's path makes the cache write fail.
    fs::create_directories(cacheFile); // a folder where the file belongs
    LogCapture quiet;
    try {
        TrackMap{tree.roots(), "square", "", true};
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // The failed write surfaces as a runtime_error naming the path, not as a warning.
        EXPECT_EQ(std::string(e.what()), "Cannot write to file: " + cacheFile.string());
    }
}
