/*
 * Collects the meshes of a model tree whose names match surface keys, and finds a segment's first
 * outline crossing by building a MeshOutlines for that one call. recurseFilterMesh descends only
 * through Transform nodes: a matching Mesh is copied whole, and any other node type is skipped
 * with everything below it.
 */
#include "kn5/Object3D.hpp"

#include <algorithm>
#include <cctype>

#include "kn5/MeshOutlines.hpp"

namespace Velmora::KN5 {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string asciiLower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool nameMatches(const std::string& name, const std::string& filter)
{
    if (filter.empty()) {
        return false;
    }
    // Only the first occurrence counts. The lower-cased filter is tried only when the filter as
    // given is absent, and the name itself is never lower-cased.
    std::size_t position = name.find(filter);
    if (position == std::string::npos) {
        position = name.find(asciiLower(filter));
    }
    if (position == std::string::npos) {
        return false;
    }
    if (position == 0) {
        return isDigit(filter.front());
    }
    const std::string prefix = name.substr(0, position);
    if (!std::all_of(prefix.begin(), prefix.end(), isDigit)) {
        return false;
    }
    // E.g. with filter "ROAD", "12ROAD_A" has prefix "12", worth 12, so it matches. "0ROAD" is
    // worth 0 and "x1ROAD" is not all digits, so neither matches.
    return std::stoi(prefix) >= 1; // std::out_of_range past the 32-bit range
}

} // namespace

bool Object3D::nameMatchesFilters(const std::string& name, const std::vector<std::string>& filters)
{
    return std::any_of(filters.begin(), filters.end(),
                       [&name](const std::string& filter) { return nameMatches(name, filter); });
}

void Object3D::recurseFilterMesh(const std::vector<std::string>& filters, std::vector<Object3D>& out) const
{
    if (type == Transform) {
        for (const Object3D& child : children) {
            child.recurseFilterMesh(filters, out);
        }
    } else if (type == Mesh && nameMatchesFilters(name, filters)) {
        out.push_back(*this);
    }
}

ChildEdgeRef Object3D::getContainingChildAndEdge(const Geometry::Segment& segment) const
{
    return MeshOutlines(*this).findCrossing(segment);
}

} // namespace Velmora::KN5
