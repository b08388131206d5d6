#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "geometry/Vector2.hpp"

namespace Velmora {

// The pit entry and exit lines of one track layout. A boundary whose entry
// line is all zeros means none was found.
struct PitBoundary {
    std::string track = "na";
    std::string config = "na";
    Geometry::Segment entry;
    Geometry::Segment exit;

    PitBoundary() = default;
    PitBoundary(std::string track, std::string config, Geometry::Segment entry, Geometry::Segment exit);

    bool hasEntry() const;

    // The file text: the eight coordinates (entry first point, entry second
    // point, exit first point, exit second point; x before y) in %g notation,
    // each followed by one space.
    std::string toFileText() const;

    // Reads the eight numbers of a pit-boundary file text into a boundary for
    // `track` and `config`. Coordinates that cannot be read stay 0; a number
    // that is not finite makes the whole boundary all zeros.
    static PitBoundary fromFileText(const std::string& text, const std::string& track, const std::string& config);

    // Writes the file text to `path` (temporary file moved into place),
    // creating missing folders; "Cannot write to file: <path>" on failure.
    // A `note` goes on a line of its own after the numbers, which readers skip.
    void save(const std::filesystem::path& path, std::string_view note = {}) const;
};

} // namespace Velmora
