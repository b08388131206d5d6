#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace Velmora::TestSupport {

// `size` bytes of every value, the same for the same seed: file contents that
// no mix-up of pieces or offsets leaves intact.
inline std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator());
    }
    return bytes;
}

} // namespace Velmora::TestSupport
