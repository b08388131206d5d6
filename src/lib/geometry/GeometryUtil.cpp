/*
 * Decides whether two segments intersect from the turning sense of ordered point triples, with a
 * bounding-box test for the collinear cases.
 */
#include "geometry/GeometryUtil.hpp"

#include <algorithm>

namespace Velmora::Geometry::Util {

namespace {

// 0: collinear, 1 and 2: the two turning senses.
int orientation(const Point& p, const Point& q, const Point& r)
{
    // The sign of a cross product, compared exactly: p(0,0), q(1,0), r(1,1) gives 0*0 - 1*1 = -1,
    // so 2.
    const float value = (q.y - p.y) * (r.x - q.x) - (q.x - p.x) * (r.y - q.y);
    if (value == 0.0f) {
        return 0;
    }
    return value > 0.0f ? 1 : 2;
}

bool inBox(const Point& point, const Point& a, const Point& b)
{
    return point.x >= std::min(a.x, b.x) && point.x <= std::max(a.x, b.x) && point.y >= std::min(a.y, b.y) &&
           point.y <= std::max(a.y, b.y);
}

} // namespace

bool pointSegmentsIntersects(const Segment& s1, const Segment& s2)
{
    const Point& p1 = s1.x;
    const Point& q1 = s1.y;
    const Point& p2 = s2.x;
    const Point& q2 = s2.y;
    const int o1 = orientation(p1, q1, p2);
    const int o2 = orientation(p1, q1, q2);
    const int o3 = orientation(p2, q2, p1);
    const int o4 = orientation(p2, q2, q1);
    // Each segment's ends lie on different sides of the other segment's line.
    if (o1 != o2 && o3 != o4) {
        return true;
    }
    // Otherwise the segments meet only when an end is collinear with the other segment and lies
    // within its bounding box.
    return (o1 == 0 && inBox(p2, p1, q1)) || (o2 == 0 && inBox(q2, p1, q1)) || (o3 == 0 && inBox(p1, p2, q2)) ||
           (o4 == 0 && inBox(q1, p2, q2));
}

} // namespace Velmora::Geometry::Util
