/*
 * Defines the EMPTY reference, with every field at its type's maximum, and formats a reference for
 * logs: id 2 with edge (5, 9) reads (id: 2, Edge: (x: 5, y: 9)).
 */
#include "kn5/ChildEdgeRef.hpp"

#include <limits>

namespace Velmora::KN5 {

const ChildEdgeRef ChildEdgeRef::EMPTY{std::numeric_limits<std::uint64_t>::max(),
                                       {std::numeric_limits<unsigned long>::max(),
                                        std::numeric_limits<unsigned long>::max()}};

std::string ChildEdgeRef::toString() const
{
    return "(id: " + std::to_string(id) + ", Edge: (x: " + std::to_string(edge.x) + ", y: " + std::to_string(edge.y) +
           "))";
}

} // namespace Velmora::KN5
