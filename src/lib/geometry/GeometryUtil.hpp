#pragma once

#include "geometry/Vector2.hpp"

namespace Velmora::Geometry::Util {

// Whether two segments intersect; touching (a shared end point, collinear
// overlap) counts as intersecting.
bool pointSegmentsIntersects(const Segment& s1, const Segment& s2);

} // namespace Velmora::Geometry::Util
