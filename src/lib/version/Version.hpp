#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace Velmora {

// A program or schema version: major.minor, then .patch when patch is not 0.
struct Version {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint8_t patch = 0;

    static const Version CURRENT_VERSION;

    std::string toString() const;
    // Up to three dot-separated decimal numbers, missing ones 0, each kept to
    // its low 8 bits. Throws "Invalid version string" for more than two dots
    // and the standard conversion errors ("stoi") for a piece without digits.
    static Version fromString(const std::string& text);

    friend auto operator<=>(const Version&, const Version&) = default;
};

} // namespace Velmora
