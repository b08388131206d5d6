#pragma once

#include <cstdint>
#include <string>

#include "geometry/Vector2.hpp"

namespace Velmora::KN5 {

// One outline edge of one mesh of a parsed model: the mesh's index among the
// selected meshes and the edge's two vertex indices, smaller first.
struct ChildEdgeRef {
    std::uint64_t id = 0;
    Geometry::Vector2<unsigned long> edge;

    // No edge found.
    static const ChildEdgeRef EMPTY;

    std::string toString() const;

    friend bool operator==(const ChildEdgeRef&, const ChildEdgeRef&) = default;
};

} // namespace Velmora::KN5
