/*
 * Writes a described KN5 model into the binary layout its reader expects, and builds grid meshes
 * for test terrain. The Kn5Node factories only set a type code (1 transform, 2 mesh, 3 skinned
 * mesh, anything else unknown). Kn5Model::bytes writes the header, textures and materials, then
 * walks the node tree through writeNode; write stores that result in a file. The stored* overrides
 * replace only the declared counts and lengths, while the real items still come from the vectors,
 * so a test can produce a file whose counts disagree with its content.
 */
#include "support/Kn5Builder.hpp"

#include <algorithm>

#include "support/ByteWriter.hpp"

namespace Velmora::TestSupport {

namespace {

// A uint16_t index can address 65536 distinct vertices, so no single mesh may hold more.
constexpr std::size_t MAX_MESH_VERTICES = 65536;

// Writes the node's header, then a body chosen by type, then every child recursively in order.
// Types other than 1, 2 and 3 get no body, which is how ofType produces nodes the reader does not
// know.
void writeNode(ByteWriter& out, const Kn5Node& node)
{
    out.int32(node.type);
    out.text(node.name, node.storedNameLength.value_or(static_cast<std::int32_t>(node.name.size())));
    out.int32(node.storedChildCount.value_or(static_cast<std::int32_t>(node.children.size())));
    out.byte(1);
    // The counts are resolved here, but the loops below still write every real vertex and index,
    // so an override changes only the declared number.
    const auto vertexCount = node.storedVertexCount.value_or(static_cast<std::int32_t>(node.vertices.size()));
    const auto indexCount = node.storedIndexCount.value_or(static_cast<std::int32_t>(node.indices.size()));
    switch (node.type) {
    case 1:
        for (int i = 0; i < 16; ++i) {
            // i % 5 == 0 holds for i = 0, 5, 10 and 15, the diagonal entries of a 4x4 matrix
            // stored as 16 floats.
            out.float32(i % 5 == 0 ? 1.0f : 0.0f); // identity matrix
        }
        break;
    case 2:
    case 3: {
        const bool skinned = node.type == 3;
        out.zeros(3);
        if (skinned) {
            out.int32(node.boneCount);
            for (int b = 0; b < node.boneCount; ++b) {
                out.text("bone" + std::to_string(b)).zeros(64);
            }
        }
        out.int32(vertexCount);
        for (const Kn5Vertex& v : node.vertices) {
            // Each vertex record is three floats plus zero fill: 12 + 32 = 44 bytes for a mesh, or
            // 12 + 64 = 76 bytes for a skinned mesh.
            out.float32(v.x).float32(v.height).float32(v.z).zeros(skinned ? 64 : 32);
        }
        out.int32(indexCount);
        for (std::uint16_t index : node.indices) {
            out.uint16(index);
        }
        out.int32(0).zeros(skinned ? 12 : 29);
        break;
    }
    default:
        break;
    }
    for (const Kn5Node& child : node.children) {
        writeNode(out, child);
    }
}

// Only sizes the reserve in bytes(): 128 bytes per node, 76 per vertex (the larger, skinned
// record) and 2 per index, summed over the whole tree. Bone names are not counted.
std::size_t estimatedSize(const Kn5Node& node)
{
    std::size_t size = 128 + node.vertices.size() * 76 + node.indices.size() * 2;
    for (const Kn5Node& child : node.children) {
        size += estimatedSize(child);
    }
    return size;
}

} // namespace

Kn5Node Kn5Node::transform(std::string name, std::vector<Kn5Node> children)
{
    Kn5Node node;
    node.type = 1;
    node.name = std::move(name);
    node.children = std::move(children);
    return node;
}

Kn5Node Kn5Node::mesh(std::string name, std::vector<Kn5Vertex> vertices, std::vector<std::uint16_t> indices)
{
    Kn5Node node;
    node.type = 2;
    node.name = std::move(name);
    node.vertices = std::move(vertices);
    node.indices = std::move(indices);
    return node;
}

Kn5Node Kn5Node::skinnedMesh(std::string name, std::vector<Kn5Vertex> vertices, std::vector<std::uint16_t> indices,
                             int boneCount)
{
    // A skinned mesh is built as a plain mesh and only then changes its type code and bone count.
    Kn5Node node = mesh(std::move(name), std::move(vertices), std::move(indices));
    node.type = 3;
    node.boneCount = boneCount;
    return node;
}

// Leaves vertices and indices empty; writeNode writes just the header and the children for an
// unknown type.
Kn5Node Kn5Node::ofType(std::int32_t type, std::string name, std::vector<Kn5Node> children)
{
    Kn5Node node;
    node.type = type;
    node.name = std::move(name);
    node.children = std::move(children);
    return node;
}

std::string Kn5Model::bytes() const
{
    ByteWriter out;
    std::size_t textureBytes = 0;
    for (const Kn5Texture& texture : textures) {
        textureBytes += texture.size;
    }
    // Reserves 1024 bytes for the header and materials, plus every texture's payload, plus the
    // node tree's estimate.
    out.reserve(1024 + textureBytes + estimatedSize(root));
    // The version changes the layout. Above 5, an extra int32 follows the version. Above 4, each
    // material gets four more zero bytes. So version 4 has neither, 5 has only the material bytes,
    // and 6 has both.
    out.bytes("sc6969").int32(version);
    if (version > 5) {
        out.int32(1);
    }
    out.int32(static_cast<std::int32_t>(textures.size()));
    for (const Kn5Texture& texture : textures) {
        out.int32(1).text(texture.name);
        // The declared size can come from storedSize, but exactly texture.size zero bytes are
        // written as the content.
        out.int32(texture.storedSize.value_or(static_cast<std::int32_t>(texture.size))).zeros(texture.size);
    }
    out.int32(static_cast<std::int32_t>(materials.size()));
    for (const Kn5Material& material : materials) {
        out.text(material.name).text(material.shader).zeros(2);
        if (version > 4) {
            out.zeros(4);
        }
        out.int32(material.propertyCount);
        for (int p = 0; p < material.propertyCount; ++p) {
            out.text("ksAmbient").float32(0.5f).zeros(36);
        }
        out.int32(material.sampleCount);
        for (int s = 0; s < material.sampleCount; ++s) {
            out.text("txDiffuse").int32(0).text("asphalt.dds");
        }
    }
    // The node tree follows the materials directly, with no node count; the root carries its
    // children.
    writeNode(out, root);
    return out.take();
}

void Kn5Model::write(const std::filesystem::path& path) const
{
    writeBinaryFile(path, bytes());
}

std::vector<Kn5Node> gridMeshes(const std::string& name, float x0, float z0, float x1, float z1, int columns,
                                int rows)
{
    const auto rowVertices = static_cast<std::size_t>(rows + 1);
    // Chosen so that (maxColumns + 1) * (rows + 1) <= 65536. With rows = 255, rowVertices is 256
    // and maxColumns is 255. Then 600 columns give meshCount = (600 + 254) / 255 = 3, of 255, 255
    // and 90 columns.
    const int maxColumns = static_cast<int>(MAX_MESH_VERTICES / rowVertices) - 1;
    const int meshCount = (columns + maxColumns - 1) / maxColumns;
    const float columnWidth = (x1 - x0) / static_cast<float>(columns);
    const float rowHeight = (z1 - z0) / static_cast<float>(rows);
    std::vector<Kn5Node> meshes;
    // Each mesh has meshColumns + 1 vertex columns starting at firstColumn. The next mesh starts
    // at the same column, so neighbouring meshes share their seam.
    for (int m = 0, firstColumn = 0; m < meshCount; ++m) {
        const int meshColumns = std::min(maxColumns, columns - firstColumn);
        const int stride = meshColumns + 1;
        std::vector<Kn5Vertex> vertices;
        vertices.reserve(static_cast<std::size_t>(stride) * rowVertices);
        for (int r = 0; r <= rows; ++r) {
            for (int c = 0; c <= meshColumns; ++c) {
                // The last row and column land exactly on the rectangle's edges.
                const float x = firstColumn + c == columns ? x1 : x0 + static_cast<float>(firstColumn + c) * columnWidth;
                const float z = r == rows ? z1 : z0 + static_cast<float>(r) * rowHeight;
                vertices.push_back({x, 0.0f, z});
            }
        }
        std::vector<std::uint16_t> indices;
        indices.reserve(static_cast<std::size_t>(meshColumns) * static_cast<std::size_t>(rows) * 6);
        // Maps a mesh-local (c, r) to its row-major index. The maxColumns bound keeps it at or
        // below 65535, e.g. (255, 255) with stride 256 gives 65535.
        auto v = [stride](int c, int r) { return static_cast<std::uint16_t>(r * stride + c); };
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < meshColumns; ++c) {
                indices.insert(indices.end(), {v(c, r), v(c + 1, r), v(c, r + 1), v(c, r + 1), v(c + 1, r),
                                               v(c + 1, r + 1)});
            }
        }
        // A single mesh keeps the plain name; otherwise the meshes are suffixed _0, _1 and so on.
        meshes.push_back(Kn5Node::mesh(meshCount == 1 ? name : name + "_" + std::to_string(m), std::move(vertices),
                                       std::move(indices)));
        firstColumn += meshColumns;
    }
    return meshes;
}

} // namespace Velmora::TestSupport
