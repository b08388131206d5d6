#pragma once

#include <vector>

#include "geometry/Vector2.hpp"
#include "kn5/ChildEdgeRef.hpp"
#include "kn5/Object3D.hpp"

namespace Velmora::KN5 {

// The outline edges (edges used by one triangle only) of each mesh of a
// parseFile result, built once so that many segments can be tested against
// them without rebuilding the edge tables.
class MeshOutlines {
public:
    // Throws std::out_of_range when a mesh refers to a vertex it does not have.
    explicit MeshOutlines(const Object3D& container);

    // The first outline edge, in mesh order, that `segment` crosses (touching
    // counts), or ChildEdgeRef::EMPTY.
    ChildEdgeRef findCrossing(const Geometry::Segment& segment) const;

    std::size_t edgeCount(std::size_t child) const { return outlines_.at(child).size(); }

private:
    struct Edge {
        Geometry::Segment segment;
        unsigned long first;
        unsigned long second;
    };

    static std::vector<Edge> buildOutline(const Object3D& mesh);

    std::vector<std::vector<Edge>> outlines_;
};

} // namespace Velmora::KN5
