#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "geometry/Vector2.hpp"
#include "kn5/ChildEdgeRef.hpp"

namespace Velmora::KN5 {

// Node kinds as stored in a KN5 file.
enum NodeType : std::int32_t {
    Transform = 1,
    Mesh = 2,
    SkinnedMesh = 3,
};

// One node of a KN5 model tree. Of a mesh only the ground-plane position of
// each vertex (stored x and z) and the triangle list are kept.
struct Object3D {
    std::int32_t type = 0;
    std::string name;
    std::vector<Geometry::Vector2<float>> vertices;
    std::vector<std::uint64_t> indices;
    std::vector<Object3D> children;

    // Appends a copy of every mesh reachable from this node through transform
    // nodes whose name matches one of `filters`.
    void recurseFilterMesh(const std::vector<std::string>& filters, std::vector<Object3D>& out) const;

    // On a parseFile result: the first outline edge of the selected meshes
    // that `segment` crosses, or ChildEdgeRef::EMPTY. Builds the outlines for
    // this one call; searches with many segments use MeshOutlines.
    ChildEdgeRef getContainingChildAndEdge(const Geometry::Segment& segment) const;

    // Whether a mesh name N matches a surface key F: F (or F lower-cased) first
    // occurs in N after a run of digits worth at least 1, or at the start of N
    // when F itself starts with a digit. Throws std::out_of_range for a digit
    // run beyond the signed 32-bit range.
    static bool nameMatchesFilters(const std::string& name, const std::vector<std::string>& filters);
};

} // namespace Velmora::KN5
