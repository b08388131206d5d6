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
    map.sideLanes = {side(-1, -1, 1, 1), side(11, -1, 9, 1), side(11, 11, 9, 9), side(-1, 11, 1, 9)};
    return map;
}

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
    const Case cases[] = {
        {"bottom straight", {5, 0.5f}, 1},
        {"right side", {10, 5}, 2},
        {"closing quad 0", {0, 5}, 0},
        {"inside the loop", {5, 5}, std::nullopt},
        {"outside", {30, 30}, std::nullopt},
    };
    for (const Case& c : cases) {
        for (std::size_t start : {0U, 1U, 2U, 3U, 4U, 99U}) {
            EXPECT_EQ(map.isOnTrack(c.point, start), c.quad) << c.name << " from " << start;
        }
    }
    EXPECT_EQ(TrackMap().isOnTrack({0, 0}, 0), std::nullopt);
}

TEST(TrackMapTest, DistanceToPolylineVerticesOnly)
{
    const std::vector<TrackMap::TrackPoint> two{{0, 0, 0}, {10, 0, 10}};
    EXPECT_EQ(TrackMap::distanceFromPolyLine({5, 0}, two), 5) << "the segment between vertices is not measured";
    EXPECT_EQ(TrackMap::distanceFromPolyLine({13, 4}, two), 5);
    EXPECT_EQ(TrackMap::distanceFromPolyLine({1, 1}, {{1, 1, 0}}), 1e9f);
    EXPECT_EQ(TrackMap::distanceFromPolyLine({1, 1}, {}), 1e9f);
    EXPECT_EQ(TrackMap::distanceFromPolyLine({3e9f, 0}, two), 1e9f);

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

    ASSERT_EQ(map.sideLanes.size(), layout.fastLane.points.size());
    // The pit lane leaves the straight at x = 80 and rejoins at 320; its points
    // sit at 45, 55, ...: the last on-track point before is at 85, the first after at 315.
    ASSERT_FALSE(map.pitLane.empty());
    EXPECT_EQ(map.pitLane.front().x, 85);
    EXPECT_EQ(map.pitLane.back().x, 315);
    EXPECT_EQ(map.pitLane.size(), 24U);
    EXPECT_TRUE(map.isOnTrack(map.pitLane.front().point(), 0).has_value());
    EXPECT_FALSE(map.isOnTrack(map.pitLane[1].point(), 0).has_value());
    EXPECT_EQ(map.pitBoundary.track, "square");
    EXPECT_TRUE(map.pitBoundary.hasEntry());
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
    EXPECT_EQ(map.pitLane.size(), layout.pitLane.points.size());
}

TEST(TrackMapTest, MissingLaneFilesFailConstruction)
{
    GameTree tree;
    SquareTrack().writeInto(tree.game(), "square", "gp");
    for (const char* lane : {"pit_lane.ai", "fast_lane.ai"}) {
        fs::remove(tree.trackFolder("square") / "gp/ai" / lane);
        LogCapture quiet;
        try {
            TrackMap{tree.roots(), "square", "gp", true};
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot open file: " + (tree.root() / "content/tracks/square/gp/ai" / lane).string());
        }
    }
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
    // Files that hold none carry the note of this version's reading (see
    // ACachedBoundaryWithoutPitLaneFromBeforeIsComputedAgainOnce).
    const std::string none = "\n" + std::string(TrackMap::NONE_FOUND_NOTE) + "\n";
    const Case cases[] = {
        {"eight numbers", "1 2 3 4 5 6 7 8 ", {{1, 2}, {3, 4}}, {{5, 6}, {7, 8}}},
        {"line breaks and more after the eighth", "1\n2\t3 4 5 6 7 8 9 junk", {{1, 2}, {3, 4}}, {{5, 6}, {7, 8}}},
        {"fewer than eight", "1 2 3", {{1, 2}, {3, 0}}, {}},
        {"all zero", "0 0 0 0 0 0 0 0 " + none, {}, {}},
        {"not a number", "nan 2 3 4 5 6 7 8 " + none, {}, {}},
        {"infinite", "1 2 3 4 5 6 inf 8 " + none, {}, {}},
        {"overflowing", "1 2 3 1e39 5 6 7 8 " + none, {}, {}},
        {"text", "garbage" + none, {}, {}},
    };
    for (const Case& c : cases) {
        TestSupport::writeBinaryFile(cacheFile, c.text);
        LogCapture log;
        const TrackMap map(tree.roots(), "square", "", true);
        EXPECT_EQ(map.pitBoundary.entry, c.entry) << c.name;
        EXPECT_EQ(map.pitBoundary.exit, c.exit) << c.name;
        EXPECT_EQ(log.countContaining(spdlog::level::info, "Computing it"), 0U) << c.name;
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
        EXPECT_EQ(log.count(spdlog::level::info, "Pit boundary does not exists in cache for track: (square,) at: " +
                                                     cacheFile.string() + ". Computing it..."),
                  1U)
            << log.dump();
        EXPECT_EQ(log.count(spdlog::level::info, "New pit boundary saved in cache for (square,) at: " +
                                                     cacheFile.string()),
                  1U);
        EXPECT_EQ(TestSupport::readFile(cacheFile), map.pitBoundary.toFileText());
    }
    LogCapture log;
    const TrackMap again(tree.roots(), "square", "", true);
    EXPECT_EQ(log.countContaining(spdlog::level::info, "Computing it"), 0U);
    EXPECT_TRUE(again.pitBoundary.hasEntry());
}

TEST(TrackMapTest, NoBoundaryIsCachedAsZerosWithAWarning)
{
    GameTree tree;
    TestSupport::SquareTrackOptions options;
    options.writeSurfacesIni = false;
    SquareTrack(options).writeInto(tree.game(), "square", "");
    LogCapture log;
    const TrackMap map(tree.roots(), "square", "", true);
    EXPECT_FALSE(map.pitBoundary.hasEntry());
    EXPECT_EQ(TestSupport::readFile(tree.cache() / "tracks/pit_boundary_square_.pb"),
              "0 0 0 0 0 0 0 0 \n" + std::string(TrackMap::NONE_FOUND_NOTE) + "\n");
    EXPECT_EQ(log.countContaining(spdlog::level::info, "New pit boundary saved"), 0U);
    EXPECT_EQ(log.count(spdlog::level::warn, NO_BOUNDARY_WARNING), 1U);
}

TEST(TrackMapTest, ACachedBoundaryWithoutPitLaneFromBeforeIsComputedAgainOnce)
{
    // Files written before CSPFACE sections were read as surfaces may have
    // missed the pit lane of a patched track.
    struct Case {
        const char* name;
        std::string surfaces;
        bool hasEntry;
    };
    const Case cases[] = {
        {"the pit lane is a CSPFACE surface", "[CSPFACE_0]\nKEY=PIT\nIS_PITLANE=1\n", true},
        {"still no pit lane", "[SURFACE_0]\nKEY=ROAD\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameTree tree;
        SquareTrack().writeInto(tree.game(), "square", "");
        tree.write("content/tracks/square/data/surfaces.ini", c.surfaces);
        const fs::path cacheFile = tree.cache() / "tracks/pit_boundary_square_.pb";
        TestSupport::writeBinaryFile(cacheFile, "0 0 0 0 0 0 0 0 ");
        {
            LogCapture log;
            const TrackMap map(tree.roots(), "square", "", true);
            EXPECT_EQ(map.pitBoundary.hasEntry(), c.hasEntry);
            EXPECT_EQ(log.countContaining(spdlog::level::info, "predates the reading of CSPFACE sections"), 1U)
                << log.dump();
        }
        LogCapture log;
        const TrackMap again(tree.roots(), "square", "", true);
        EXPECT_EQ(again.pitBoundary.hasEntry(), c.hasEntry);
        EXPECT_EQ(log.countContaining(spdlog::level::info, "Computing it"), 0U) << "once: " << log.dump();
    }
}

TEST(TrackMapTest, UnreadableModelIsNotCachedSoTheNextSessionTriesAgain)
{
    GameTree tree;
    SquareTrack().writeInto(tree.game(), "square", "");
    const fs::path model = tree.game() / "content/tracks/square/square.kn5";
    const std::string realModel = TestSupport::readFile(model);
    TestSupport::writeBinaryFile(model, "a placeholder, not a model");
    const fs::path cacheFile = tree.cache() / "tracks/pit_boundary_square_.pb";
    {
        LogCapture log;
        const TrackMap map(tree.roots(), "square", "", true);
        EXPECT_FALSE(map.pitBoundary.hasEntry());
        EXPECT_FALSE(fs::exists(cacheFile));
        EXPECT_EQ(log.countContaining(spdlog::level::warn, "Cannot read model " + model.string() +
                                                               ": Magic number not found in the file."),
                  1U)
            << log.dump();
        EXPECT_EQ(log.count(spdlog::level::warn, NO_BOUNDARY_WARNING), 1U);
    }
    TestSupport::writeBinaryFile(model, realModel);
    LogCapture log;
    const TrackMap again(tree.roots(), "square", "", true);
    EXPECT_TRUE(again.pitBoundary.hasEntry());
    EXPECT_EQ(TestSupport::readFile(cacheFile), again.pitBoundary.toFileText());
}

TEST(TrackMapTest, UnwritableCacheStopsConstruction)
{
    GameTree tree;
    SquareTrack().writeInto(tree.game(), "square", "");
    const fs::path cacheFile = tree.cache() / "tracks/pit_boundary_square_.pb";
    fs::create_directories(cacheFile); // a folder where the file belongs
    LogCapture quiet;
    try {
        TrackMap{tree.roots(), "square", "", true};
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write to file: " + cacheFile.string());
    }
}
