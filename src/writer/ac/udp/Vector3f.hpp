#pragma once

namespace Velmora::AC::UDP {

// Three consecutive float32 fields of a datagram: x, y, z.
struct Vector3f {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

} // namespace Velmora::AC::UDP
