#pragma once

namespace Velmora::Geometry {

// A pair of values: a ground-plane point (float), a segment (a pair of points)
// or a pair of vertex indices.
template <typename T>
struct Vector2 {
    T x{};
    T y{};

    friend bool operator==(const Vector2&, const Vector2&) = default;
};

using Point = Vector2<float>;
using Segment = Vector2<Vector2<float>>;

} // namespace Velmora::Geometry
