#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace Velmora {

// A program or schema version: major, minor and patch, each one byte.
class Version {
public:
    constexpr Version() = default;
    constexpr Version(std::uint8_t major, std::uint8_t minor, std::uint8_t patch = 0)
        : major(major), minor(minor), patch(patch)
    {
    }

    // "major.minor", with ".patch" only when the patch is not 0: "1.4", "0.9.1".
    std::string toString() const;
    // Reads that form; a missing piece is 0 and each number keeps its low 8 bits.
    // Throws std::runtime_error "Invalid version string" for more than two dots and
    // the standard conversion errors ("stoi") for a piece that is no number.
    static Version fromString(const std::string& text);

    friend constexpr bool operator==(const Version&, const Version&) = default;
    friend constexpr auto operator<=>(const Version&, const Version&) = default;

    static const Version CURRENT_VERSION;

    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint8_t patch = 0;
};

inline constexpr Version Version::CURRENT_VERSION{1, 6, 0};

} // namespace Velmora

template <>
struct fmt::formatter<Velmora::Version> : fmt::formatter<std::string> {
    auto format(const Velmora::Version& version, fmt::format_context& ctx) const
    {
        return fmt::formatter<std::string>::format(version.toString(), ctx);
    }
};
