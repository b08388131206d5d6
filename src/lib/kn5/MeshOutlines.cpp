/*
 * Finds each mesh's outline, the edges that only one triangle uses, and tests segments against it.
 * Edges are keyed by the exact positions of their ends, not by vertex indices, so two triangles
 * sharing an edge through duplicated vertices still cancel it out. findCrossing walks the outlines
 * in mesh order, each in the order its edges were first met, and returns the first edge a segment
 * touches.
 */
#include "kn5/MeshOutlines.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <limits>

#include "geometry/GeometryUtil.hpp"

namespace Velmora::KN5 {

namespace {

// An edge is identified by its two end positions, compared as exact floats;
// -0 and +0 are one position, as float equality has it.
struct PositionPair {
    // Bits of the edge's two end points, the lesser by x then y first.
    std::uint32_t bits[4];

    friend bool operator==(const PositionPair&, const PositionPair&) = default;
};

std::uint32_t floatBits(float value)
{
    // Adding +0 turns -0 into +0, so the two zeros get one key.
    return std::bit_cast<std::uint32_t>(value + 0.0f);
}

struct PositionPairHash {
    std::size_t operator()(const PositionPair& key) const noexcept
    {
        std::uint64_t h = 0x9E3779B97F4A7C15ULL;
        for (std::uint32_t part : key.bits) {
            h ^= part;
            h *= 0xBF58476D1CE4E5B9ULL;
            h ^= h >> 31;
        }
        return static_cast<std::size_t>(h);
    }
};

bool lessByXThenY(const Geometry::Point& a, const Geometry::Point& b)
{
    return a.x < b.x || (a.x == b.x && a.y < b.y);
}

} // namespace

MeshOutlines::MeshOutlines(const Object3D& container)
{
    outlines_.reserve(container.children.size());
    for (const Object3D& mesh : container.children) {
        outlines_.push_back(buildOutline(mesh));
    }
}

std::vector<MeshOutlines::Edge> MeshOutlines::buildOutline(const Object3D& mesh)
{
    struct Use {
        unsigned long first;
        unsigned long second;
        std::uint32_t count;
    };
    // Indices past the last full triple are ignored: 8 indices give 2 triangles.
    const std::size_t triangles = mesh.indices.size() / 3;
    std::vector<Use> uses;
    uses.reserve(triangles * 2);
    // The edge-use table: open addressing over a flat array, at most half full
    // (a mesh of n triangles has at most 3n distinct edges).
    constexpr std::uint32_t FREE = std::numeric_limits<std::uint32_t>::max();
    struct Slot {
        PositionPair key;
        std::uint32_t use;
    };
    std::size_t capacity = 16;
    // The smallest power of two, at least 16, that reaches 6 slots per triangle. The 3n possible
    // edges then fill at most half the table, and `mask` can stand for a modulo: 5 triangles give
    // 32 slots.
    while (capacity < triangles * 6) {
        capacity *= 2;
    }
    std::vector<Slot> table(capacity, Slot{{}, FREE});
    const std::size_t mask = capacity - 1;
    const PositionPairHash hash;

    const auto vertexCount = mesh.vertices.size();
    auto addEdge = [&](std::uint64_t a, std::uint64_t b) {
        if (a >= vertexCount || b >= vertexCount) {
            throw std::out_of_range("Vertex index out of range in mesh " + mesh.name);
        }
        const Geometry::Point& pa = mesh.vertices[a];
        const Geometry::Point& pb = mesh.vertices[b];
        // The ends are put in one order, so (a, b) and (b, a) make the same key.
        const bool aFirst = !lessByXThenY(pb, pa);
        const Geometry::Point& p = aFirst ? pa : pb;
        const Geometry::Point& q = aFirst ? pb : pa;
        const PositionPair key{{floatBits(p.x), floatBits(p.y), floatBits(q.x), floatBits(q.y)}};
        std::size_t position = hash(key) & mask;
        // Linear probing; it ends because the table always keeps free slots.
        while (table[position].use != FREE && !(table[position].key == key)) {
            position = (position + 1) & mask;
        }
        Slot& slot = table[position];
        if (slot.use == FREE) {
            slot = {key, static_cast<std::uint32_t>(uses.size())};
            // The first use keeps its index pair, smaller first; later uses through other indices
            // at the same positions only add to the count.
            uses.push_back({static_cast<unsigned long>(std::min(a, b)), static_cast<unsigned long>(std::max(a, b)), 1});
        } else {
            ++uses[slot.use].count;
        }
    };
    for (std::size_t k = 0; k < triangles; ++k) {
        const std::uint64_t a = mesh.indices[3 * k];
        const std::uint64_t b = mesh.indices[3 * k + 1];
        const std::uint64_t d = mesh.indices[3 * k + 2];
        addEdge(a, b);
        addEdge(b, d);
        addEdge(a, d);
    }

    std::vector<Edge> outline;
    for (const Use& use : uses) {
        // A count of 1 marks an outline edge; shared edges count 2, and any higher count is
        // dropped as well.
        if (use.count == 1) {
            outline.push_back({{mesh.vertices[use.first], mesh.vertices[use.second]}, use.first, use.second});
        }
    }
    return outline;
}

ChildEdgeRef MeshOutlines::findCrossing(const Geometry::Segment& segment) const
{
    for (std::size_t child = 0; child < outlines_.size(); ++child) {
        for (const Edge& edge : outlines_[child]) {
            if (Geometry::Util::pointSegmentsIntersects(segment, edge.segment)) {
                return {child, {edge.first, edge.second}};
            }
        }
    }
    return ChildEdgeRef::EMPTY;
}

} // namespace Velmora::KN5
