#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Velmora::TestSupport {

// One stored vertex: x, height and z (z is the ground plane's y).
struct Kn5Vertex {
    float x = 0;
    float height = 0;
    float z = 0;
};

// One node of a KN5 model as it will be written. The stored* fields replace
// the true counts in the file, to make corrupt models.
struct Kn5Node {
    std::int32_t type = 1;
    std::string name;
    std::vector<Kn5Vertex> vertices;
    std::vector<std::uint16_t> indices;
    int boneCount = 0; // skinned meshes only
    std::vector<Kn5Node> children;

    std::optional<std::int32_t> storedNameLength;
    std::optional<std::int32_t> storedChildCount;
    std::optional<std::int32_t> storedVertexCount;
    std::optional<std::int32_t> storedIndexCount;

    static Kn5Node transform(std::string name, std::vector<Kn5Node> children = {});
    static Kn5Node mesh(std::string name, std::vector<Kn5Vertex> vertices, std::vector<std::uint16_t> indices);
    static Kn5Node skinnedMesh(std::string name, std::vector<Kn5Vertex> vertices, std::vector<std::uint16_t> indices,
                               int boneCount = 2);
    // A node of a kind the reader does not know (no body).
    static Kn5Node ofType(std::int32_t type, std::string name, std::vector<Kn5Node> children = {});
};

struct Kn5Texture {
    std::string name;
    std::size_t size = 16;
    std::optional<std::int32_t> storedSize;
};

struct Kn5Material {
    std::string name = "material";
    std::string shader = "ksPerPixel";
    int propertyCount = 2;
    int sampleCount = 1;
};

// A whole KN5 model: header (version 4, 5 or 6), textures, materials, node tree.
struct Kn5Model {
    std::int32_t version = 6;
    std::vector<Kn5Texture> textures{{"asphalt.dds", 64, {}}};
    std::vector<Kn5Material> materials{Kn5Material{}};
    Kn5Node root = Kn5Node::transform("root");

    std::string bytes() const;
    void write(const std::filesystem::path& path) const;
};

// Meshes covering the rectangle (x0, z0)-(x1, z1) with a grid of `columns` x
// `rows` quads of two triangles each, split into meshes of at most 65536
// vertices along the columns. Mesh k is named `name` + "_" + k (just `name`
// when one mesh suffices). Vertex (c, r) of a mesh has index r * (columns of
// the mesh + 1) + c; quad (c, r) is the triangles (v(c,r), v(c+1,r), v(c,r+1))
// and (v(c,r+1), v(c+1,r), v(c+1,r+1)).
std::vector<Kn5Node> gridMeshes(const std::string& name, float x0, float z0, float x1, float z1, int columns,
                                int rows);

} // namespace Velmora::TestSupport
