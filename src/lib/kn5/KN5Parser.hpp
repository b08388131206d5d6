#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>
#include <vector>

#include "kn5/Object3D.hpp"

namespace Velmora::KN5 {

// Moves the read position `n` bytes forward. A negative `n` or a failed seek
// throws Util::BinaryFormatError.
void seekOffset(std::istream& stream, std::int32_t n);

// Reads the parts of a KN5 model that the pit-lane search needs. Every count
// and length is checked against the bytes left before anything is allocated,
// vertex indices against the mesh's vertex count, and nodes nest at most 256
// deep; a file failing a check throws Util::BinaryFormatError.
class KN5Parser {
public:
    static constexpr int MAX_NODE_DEPTH = 256;

    // Checks the magic and consumes the header (textures, materials); leaves
    // the stream at the root node.
    static void parseInitialMetadata(std::istream& stream);

    // Reads the node at the current position with all its descendants.
    // `parent` plays no part in the result.
    static Object3D parseObject3D(std::istream& stream, const Object3D* parent = nullptr);

    // A container whose children are copies of the meshes reachable from the
    // root through transform nodes whose name matches a filter. The vertex
    // data of all other meshes is skipped rather than read.
    static Object3D parseFile(const std::filesystem::path& path, const std::vector<std::string>& filters);
};

} // namespace Velmora::KN5
