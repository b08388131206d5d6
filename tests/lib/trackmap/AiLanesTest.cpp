/*
 * Tests the readers of AI lane files in TrackMapUtil. readSingleLane reads a lane's points from a
 * stream. readSideLanes reads a fast-lane file and turns each point's two side distances into left
 * and right edge points. AiLane builds the byte images; its storedPointCount and storedDetailCount
 * let a test write counts that disagree with the data that follow. sidesOf writes such an image to
 * a temporary file and reads it back.
 */
#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "support/AiLaneBuilder.hpp"
#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"
#include "trackmap/AiLanes.hpp"
#include "util/BinaryStreamReader.hpp"

using namespace Velmora;
using TestSupport::AiLane;
using TestSupport::LogCapture;
using TestSupport::TempDir;

namespace {

std::vector<TrackMap::SideLanePoint> sidesOf(const AiLane& lane)
{
    // The TempDir lasts for the whole call, so readSideLanes finishes reading before the folder is
    // removed.
    TempDir dir;
    return TrackMapUtil::readSideLanes(dir.write("fast_lane.ai", lane.fastLaneBytes()));
}

} // namespace

// The three values per point come back as x, y and distance: {3, 4, 5.5} gives x 3, y 4, distance
// 5.5.
TEST(AiLanesTest, SingleLaneKeepsGroundPlanePointsAndStopsAfterThem)
{
    AiLane lane;
    lane.points = {{1, 2, 0}, {3, 4, 5.5f}, {-6, 7, 11}};
    std::istringstream in(lane.pitLaneBytes() + "tail");
    const auto points = TrackMapUtil::readSingleLane(in);
    ASSERT_EQ(points.size(), 3U);
    EXPECT_EQ(points[1].x, 3);
    EXPECT_EQ(points[1].y, 4);
    EXPECT_EQ(points[1].distance, 5.5f);
    EXPECT_EQ(points[2].x, -6);
    // The four bytes after the lane are still unread, so the reader stops exactly at the lane's
    // end.
    char rest[5] = {};
    in.read(rest, 4);
    EXPECT_STREQ(rest, "tail");
}

// A stored count of zero or below gives an empty lane without error. A count larger than the
// points actually present raises BinaryFormatError.
TEST(AiLanesTest, CountsAreCheckedAgainstTheFile)
{
    struct Case {
        const char* name;
        std::int32_t storedCount;
        std::size_t points;
        bool fails;
    };
    const Case cases[] = {
        {"zero count", 0, 2, false},
        {"negative count", -5, 2, false},
        {"count beyond the file", 3, 2, true},
        {"huge count", std::numeric_limits<std::int32_t>::max(), 1, true},
    };
    for (const Case& c : cases) {
        AiLane lane;
        lane.points.resize(c.points);
        lane.storedPointCount = c.storedCount;
        std::istringstream in(lane.pitLaneBytes());
        if (c.fails) {
            EXPECT_THROW(TrackMapUtil::readSingleLane(in), Util::BinaryFormatError) << c.name;
        } else {
            EXPECT_TRUE(TrackMapUtil::readSingleLane(in).empty()) << c.name;
        }
    }
    // A header cut short after six bytes raises the same error.
    std::istringstream shortHeader(std::string("\x07\0\0\0\x01\0", 6));
    EXPECT_THROW(TrackMapUtil::readSingleLane(shortHeader), Util::BinaryFormatError);
}

// The edges keep the racing-line point's distance. Along direction d, the left edge lies at (d.y,
// -d.x) times the first side distance. For d = (1, 0) and distances 2 and 3 at (10, 0), that gives
// left (10, -2) and right (10, 3).
TEST(AiLanesTest, TrackEdgesBesideEachPoint)
{
    // Driving towards +x the first side distance lies towards -y, the second towards +y.
    AiLane lane;
    lane.points = {{0, 0, 0}, {10, 0, 10}, {20, 0, 20}};
    lane.sides = {{2, 3}, {2, 3}, {0, 0}};
    const auto sides = sidesOf(lane);
    ASSERT_EQ(sides.size(), 3U);
    EXPECT_NEAR(sides[1].left.x, 10, 0.01);
    EXPECT_NEAR(sides[1].left.y, -2, 0.01);
    EXPECT_NEAR(sides[1].right.x, 10, 0.01);
    EXPECT_NEAR(sides[1].right.y, 3, 0.01);
    EXPECT_EQ(sides[1].left.distance, 10);
    EXPECT_EQ(sides[1].right.distance, 10);
    // Side distances of 0 put both edges on the racing-line point.
    EXPECT_EQ(sides[2].left.x, 20);
    EXPECT_EQ(sides[2].left.y, 0);
    EXPECT_EQ(sides[2].right.x, 20);
    EXPECT_EQ(sides[2].right.y, 0);
}

// Each point's direction comes from its predecessor; for the first point, that is the last point
// that has a detail record. Dropping one record shortens the lap to three points and logs the
// warning once.
TEST(AiLanesTest, MissingDetailRecordsShortenTheLap)
{
    AiLane lane;
    lane.points = {{0, 0, 0}, {10, 0, 10}, {10, 10, 20}, {0, 10, 30}};
    lane.sides = {{1, 1}, {1, 1}, {1, 1}, {1, 1}};
    {
        LogCapture log;
        const auto sides = sidesOf(lane);
        EXPECT_EQ(log.count(spdlog::level::warn, "Detail count does not matched"), 0U);
        ASSERT_EQ(sides.size(), 4U);
        // Coming from (0, 10) straight down: the first edge lies towards -x.
        EXPECT_NEAR(sides[0].left.x, -1, 0.01);
        EXPECT_NEAR(sides[0].left.y, 0, 0.01);
    }
    lane.sides.pop_back();
    LogCapture log;
    const auto sides = sidesOf(lane);
    EXPECT_EQ(log.count(spdlog::level::warn, "Detail count does not matched"), 1U);
    ASSERT_EQ(sides.size(), 3U);
    // The predecessor of the first point is now (10, 10): coming in diagonally.
    EXPECT_NEAR(sides[0].left.x, -0.707, 0.01);
    EXPECT_NEAR(sides[0].left.y, 0.707, 0.01);
}

// A missing file fails with its path in the message, and every truncated image throws. A negative
// detail count gives no sides. A count past the records present gives only as many sides as there
// are records.
TEST(AiLanesTest, BrokenFastLanes)
{
    TempDir dir;
    try {
        TrackMapUtil::readSideLanes(dir.path() / "fast_lane.ai");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file: " + (dir.path() / "fast_lane.ai").string());
    }

    AiLane lane;
    lane.points = {{0, 0, 0}, {10, 0, 10}};
    lane.sides = {{1, 1}, {1, 1}};
    const std::string bytes = lane.fastLaneBytes();
    LogCapture quiet;
    // Every prefix shorter than the full image, from zero bytes up, must fail.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        EXPECT_THROW(TrackMapUtil::readSideLanes(dir.write("cut.ai", bytes.substr(0, length))), std::runtime_error)
            << "cut at " << length;
    }
    lane.storedDetailCount = -1;
    EXPECT_TRUE(sidesOf(lane).empty());
    lane.storedDetailCount = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ(sidesOf(lane).size(), 2U) << "only points with a detail record count";
}
