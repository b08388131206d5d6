/*
 * Checks pointSegmentsIntersects against a table of segment pairs, each run in both argument
 * orders, so the answer must not depend on which segment comes first. Touching counts as
 * intersecting: a shared end point, collinear overlap or contact, and a zero-length segment lying
 * on the other.
 */
#include <gtest/gtest.h>

#include "geometry/GeometryUtil.hpp"

using Velmora::Geometry::Segment;
using Velmora::Geometry::Util::pointSegmentsIntersects;

TEST(GeometryUtilTest, SegmentIntersection)
{
    struct Case {
        const char* name;
        Segment a;
        Segment b;
        bool expected;
    };
    // Each segment is its two end points as {x, y} pairs. The last two cases use a segment whose
    // ends coincide.
    const Case cases[] = {
        {"proper crossing", {{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}, true},
        {"apart", {{0, 0}, {1, 1}}, {{5, 0}, {6, 1}}, false},
        {"shared end point", {{0, 0}, {5, 5}}, {{5, 5}, {10, 0}}, true},
        {"end point on the other's interior", {{0, 0}, {10, 0}}, {{5, 0}, {5, 5}}, true},
        {"collinear overlapping", {{0, 0}, {10, 0}}, {{5, 0}, {15, 0}}, true},
        {"collinear touching at one end", {{0, 0}, {10, 0}}, {{10, 0}, {20, 0}}, true},
        {"collinear apart", {{0, 0}, {10, 0}}, {{11, 0}, {20, 0}}, false},
        {"parallel on different lines", {{0, 0}, {10, 0}}, {{0, 1}, {10, 1}}, false},
        {"would cross if extended", {{0, 0}, {4, 4}}, {{0, 10}, {10, 0}}, false},
        {"degenerate segment on the other", {{0, 0}, {10, 0}}, {{3, 0}, {3, 0}}, true},
        {"degenerate segment beside the other", {{0, 0}, {10, 0}}, {{3, 1}, {3, 1}}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pointSegmentsIntersects(c.a, c.b), c.expected) << c.name;
        EXPECT_EQ(pointSegmentsIntersects(c.b, c.a), c.expected) << c.name << " (swapped)";
    }
}
