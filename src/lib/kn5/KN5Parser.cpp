/*
 * Reads a KN5 model through BinaryStreamReader in one forward pass. parseInitialMetadata checks
 * the magic and skips the version-dependent textures and materials, then the node tree is walked
 * recursively. parseObject3D reads a whole subtree, while parseFile uses collectNode to keep only
 * the selected meshes and skip every other body. Each node goes through readNodeHeader, which
 * bounds nesting and checks the child count against the bytes left. Mesh bodies keep only the
 * ground-plane positions and the widened triangle indices.
 */
#include "kn5/KN5Parser.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "util/BinaryStreamReader.hpp"
#include "util/Util.hpp"

namespace Velmora::KN5 {

namespace {

using Util::BinaryStreamReader;

// The leading bytes every file must carry, compared before any other read.
constexpr std::array<char, 6> MAGIC{'s', 'c', '6', '9', '6', '9'};
constexpr const char* FILE_KIND = "KN5 file";

// Smallest possible records, for checking counts against the bytes left.
constexpr std::size_t MIN_NODE_SIZE = 4 + 4 + 4 + 1;
// A texture at its smallest, as the loop in parseInitialMetadata reads one: 12 bytes.
constexpr std::size_t MIN_TEXTURE_SIZE = 4 + 4 + 4;
// Bytes after a material property's name, skipped whole; plus 4, this gives the 44-byte minimum
// per property used below.
constexpr std::size_t PROPERTY_SIZE_AFTER_TEXT = 40;
constexpr std::size_t MIN_SAMPLE_SIZE = 4 + 4 + 4;
constexpr std::size_t MIN_BONE_SIZE = 4 + 64;
// Stride of a static mesh vertex; only the floats at offsets 0 and 8 are kept.
constexpr std::size_t MESH_VERTEX_SIZE = 44;
// Stride of a skinned vertex, which is read the same way.
constexpr std::size_t SKINNED_VERTEX_SIZE = 76;
constexpr std::size_t INDEX_SIZE = 2;
// Vertices and indices are read in blocks of this many entries.
constexpr std::size_t BLOCK_ENTRIES = 4096;

// What readNodeHeader gets before a node's body; childCount has already been checked against the
// bytes left.
struct NodeHeader {
    std::int32_t type = 0;
    std::string name;
    std::size_t childCount = 0;
};

NodeHeader readNodeHeader(BinaryStreamReader& reader, int depth)
{
    // Checked before anything is read, so a chain of nested nodes stops at this depth instead of
    // recursing further. The root is depth 1, so 256 levels pass.
    if (depth > KN5Parser::MAX_NODE_DEPTH) {
        reader.fail("nodes nest deeper than " + std::to_string(KN5Parser::MAX_NODE_DEPTH) + " levels");
    }
    NodeHeader header;
    header.type = reader.readInt32();
    header.name = reader.readText();
    const std::int32_t childCount = reader.readInt32();
    reader.readByte();
    header.childCount = reader.checkedCount(childCount, MIN_NODE_SIZE, "child node");
    return header;
}

std::size_t readVertexCount(BinaryStreamReader& reader, std::size_t stride, bool negativeIsError)
{
    const std::int32_t count = reader.readInt32();
    // Static meshes reject a negative count here with their own message; skinned meshes pass it on
    // to checkedCount.
    if (count < 0 && negativeIsError) {
        reader.fail("negative vertex count " + std::to_string(count));
    }
    return reader.checkedCount(count, stride, "vertex");
}

// Keeps the ground-plane position (stored x and z) of each vertex, or skips
// the block when `out` is null.
void readVertices(BinaryStreamReader& reader, std::size_t count, std::size_t stride,
                  std::vector<Geometry::Vector2<float>>* out)
{
    if (out == nullptr) {
        reader.skip(static_cast<std::int64_t>(count * stride));
        return;
    }
    out->reserve(count);
    // Scratch space for at most BLOCK_ENTRIES vertices, refilled per block: 10000 static vertices
    // are read as 4096, 4096 and 1808.
    std::vector<unsigned char> block(std::min(count, BLOCK_ENTRIES) * stride);
    for (std::size_t done = 0; done < count;) {
        const std::size_t entries = std::min(count - done, BLOCK_ENTRIES);
        reader.read(block.data(), entries * stride);
        for (std::size_t i = 0; i < entries; ++i) {
            const unsigned char* vertex = block.data() + i * stride;
            Geometry::Vector2<float> point;
            std::memcpy(&point.x, vertex, sizeof(float));
            // The third float, at offset 8, is the stored z and becomes the point's y.
            std::memcpy(&point.y, vertex + 2 * sizeof(float), sizeof(float));
            out->push_back(point);
        }
        done += entries;
    }
}

// Reads the 16-bit triangle list, checking every index against the vertex
// count; kept widened in `out` unless it is null.
void readIndices(BinaryStreamReader& reader, std::size_t vertexCount, bool negativeIsError,
                 std::vector<std::uint64_t>* out)
{
    const std::int32_t stored = reader.readInt32();
    if (stored < 0 && negativeIsError) {
        reader.fail("negative index count " + std::to_string(stored));
    }
    const std::size_t count = reader.checkedCount(stored, INDEX_SIZE, "index");
    if (out != nullptr) {
        out->reserve(count);
    }
    std::vector<std::uint16_t> block(std::min(count, BLOCK_ENTRIES));
    for (std::size_t done = 0; done < count;) {
        const std::size_t entries = std::min(count - done, BLOCK_ENTRIES);
        reader.read(block.data(), entries * INDEX_SIZE);
        // Only the block's largest index needs the test. entries is at least 1 inside the loop, so
        // the range is never empty. With no vertices, any index fails.
        const std::uint16_t largest = *std::max_element(block.begin(), block.begin() + static_cast<long>(entries));
        if (largest >= vertexCount) {
            reader.fail("vertex index " + std::to_string(largest) + " out of range for " +
                        std::to_string(vertexCount) + " vertices");
        }
        // Indices are range-checked even when `out` is null; null only drops the copy.
        if (out != nullptr) {
            out->insert(out->end(), block.begin(), block.begin() + static_cast<long>(entries));
        }
        done += entries;
    }
}

// The two mesh bodies differ only in their bones, vertex size and tail.
struct MeshLayout {
    bool hasBones;
    std::size_t vertexSize;
    bool negativeCountIsError;
    // Bytes skipped after the int32 that follows the indices.
    std::int64_t tailSize;
};

// Static meshes: no bones, 44-byte vertices, negative counts rejected with their own message, and
// a 29-byte tail.
constexpr MeshLayout STATIC_MESH{false, MESH_VERTEX_SIZE, true, 29};
// Skinned meshes: a bone list first, 76-byte vertices, negative counts left to checkedCount, and a
// 12-byte tail.
constexpr MeshLayout SKINNED_MESH{true, SKINNED_VERTEX_SIZE, false, 12};

void readMeshBody(BinaryStreamReader& reader, const MeshLayout& layout, Object3D* target)
{
    reader.skip(3);
    if (layout.hasBones) {
        // Each bone is skipped as a name and 64 bytes.
        const std::size_t bones = reader.checkedCount(reader.readInt32(), MIN_BONE_SIZE, "bone");
        for (std::size_t i = 0; i < bones; ++i) {
            reader.skipText();
            reader.skip(64);
        }
    }
    const std::size_t vertexCount = readVertexCount(reader, layout.vertexSize, layout.negativeCountIsError);
    // With no target, both blocks are still consumed, so the next node starts at the right place.
    readVertices(reader, vertexCount, layout.vertexSize, target != nullptr ? &target->vertices : nullptr);
    readIndices(reader, vertexCount, layout.negativeCountIsError, target != nullptr ? &target->indices : nullptr);
    reader.readInt32();
    reader.skip(layout.tailSize);
}

// Reads a node's body; with a null `target` the vertex data is skipped.
void readBody(BinaryStreamReader& reader, std::int32_t type, Object3D* target)
{
    switch (type) {
    case Transform:
        reader.skip(16 * sizeof(float));
        break;
    case Mesh:
        readMeshBody(reader, STATIC_MESH, target);
        break;
    case SkinnedMesh:
        readMeshBody(reader, SKINNED_MESH, target);
        break;
    // An unknown type is taken to have no body, so its children are read straight after the
    // header.
    default:
        spdlog::info("Unknow object type {} in parsing KN5", type);
        break;
    }
}

// Declared ahead because parseNodeAfterHeader and parseNode call each other.
Object3D parseNode(BinaryStreamReader& reader, int depth);

// Reads the body and all descendants of the node whose header was just read.
Object3D parseNodeAfterHeader(BinaryStreamReader& reader, int depth, NodeHeader header)
{
    Object3D node;
    node.type = header.type;
    node.name = std::move(header.name);
    readBody(reader, node.type, &node);
    // Children grow as they are read, never reserved by their count: a child
    // takes 13 bytes of the file but over 100 in memory, and reservations by
    // announced counts would add up over every level of a deep nesting.
    for (std::size_t i = 0; i < header.childCount; ++i) {
        node.children.push_back(parseNode(reader, depth + 1));
    }
    return node;
}

Object3D parseNode(BinaryStreamReader& reader, int depth)
{
    return parseNodeAfterHeader(reader, depth, readNodeHeader(reader, depth));
}

// Walks the tree as recurseFilterMesh would, keeping only the selected
// meshes (with their subtrees) and skipping every other vertex block.
void collectNode(BinaryStreamReader& reader, int depth, bool reachable, const std::vector<std::string>& filters,
                 std::vector<Object3D>& out)
{
    NodeHeader header = readNodeHeader(reader, depth);
    // A node is kept only when every ancestor is a transform, it is a plain Mesh rather than a
    // SkinnedMesh, and its name passes the filters.
    if (reachable && header.type == Mesh && Object3D::nameMatchesFilters(header.name, filters)) {
        // The kept mesh is parsed whole with its children, which are not searched for further
        // matches.
        out.push_back(parseNodeAfterHeader(reader, depth, std::move(header)));
        return;
    }
    readBody(reader, header.type, nullptr);
    // Reachability passes only through transforms: under any other node, nothing is kept, however
    // well it matches.
    const bool childrenReachable = reachable && header.type == Transform;
    for (std::size_t i = 0; i < header.childCount; ++i) {
        collectNode(reader, depth + 1, childrenReachable, filters, out);
    }
}

} // namespace

void seekOffset(std::istream& stream, std::int32_t n)
{
    // Checked before seeking, since seekg with a negative offset would move backwards.
    if (n < 0) {
        throw Util::BinaryFormatError("Corrupt KN5 file: negative skip of " + std::to_string(n) + " bytes");
    }
    stream.seekg(n, std::ios::cur);
    if (!stream) {
        throw Util::BinaryFormatError("Corrupt KN5 file: seek failed");
    }
}

void KN5Parser::parseInitialMetadata(std::istream& stream)
{
    std::array<char, MAGIC.size()> magic{};
    stream.read(magic.data(), magic.size());
    if (stream.gcount() != static_cast<std::streamsize>(magic.size()) || magic != MAGIC) {
        throw std::runtime_error("Magic number not found in the file. Corrupt KN5 file");
    }
    BinaryStreamReader reader(stream, FILE_KIND);
    const std::int32_t version = reader.readInt32();
    if (version > 5) {
        reader.readInt32();
    }
    const std::size_t textures = reader.checkedCount(reader.readInt32(), MIN_TEXTURE_SIZE, "texture");
    for (std::size_t i = 0; i < textures; ++i) {
        reader.readInt32();
        reader.skipText();
        reader.skip(reader.readInt32());
    }
    const std::size_t materialExtra = version > 4 ? 4 : 0;
    // A material at its smallest: 22 bytes from version 5 on, 18 below that.
    const std::size_t minMaterialSize = 4 + 4 + 2 + materialExtra + 4 + 4;
    const std::size_t materials = reader.checkedCount(reader.readInt32(), minMaterialSize, "material");
    for (std::size_t i = 0; i < materials; ++i) {
        reader.skipText();
        reader.skipText();
        reader.skip(2 + static_cast<std::int64_t>(materialExtra));
        const std::size_t properties =
            reader.checkedCount(reader.readInt32(), 4 + PROPERTY_SIZE_AFTER_TEXT, "material property");
        for (std::size_t p = 0; p < properties; ++p) {
            reader.skipText();
            reader.skip(PROPERTY_SIZE_AFTER_TEXT);
        }
        const std::size_t samples = reader.checkedCount(reader.readInt32(), MIN_SAMPLE_SIZE, "material sample");
        for (std::size_t s = 0; s < samples; ++s) {
            reader.skipText();
            reader.skip(4);
            reader.skipText();
        }
    }
}

Object3D KN5Parser::parseObject3D(std::istream& stream, const Object3D* /*parent*/)
{
    BinaryStreamReader reader(stream, FILE_KIND);
    return parseNode(reader, 1);
}

Object3D KN5Parser::parseFile(const std::filesystem::path& path, const std::vector<std::string>& filters)
{
    spdlog::info("Parsing file {} with mesh filter {}", path.string(), Util::join(filters));
    // A 64 KiB stream buffer, installed before open and declared before `in`, so it outlives the
    // stream that uses it.
    std::vector<char> buffer(1 << 16);
    std::ifstream in;
    in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    in.open(path, std::ios::binary);
    if (!in.is_open()) {
        throw std::runtime_error("Cannot open file: " + path.string());
    }
    // Must run first: the node walk below expects the stream to be at the root node.
    parseInitialMetadata(in);
    BinaryStreamReader reader(in, FILE_KIND);
    Object3D container;
    // Found meshes go straight into the container's children, in file order.
    collectNode(reader, 1, true, filters, container.children);
    spdlog::debug("Found {} meshes", container.children.size());
    for (const Object3D& mesh : container.children) {
        spdlog::debug("{}", mesh.name);
    }
    return container;
}

} // namespace Velmora::KN5
