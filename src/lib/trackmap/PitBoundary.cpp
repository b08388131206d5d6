/*
 * Stores a layout's pit entry and exit lines as eight numbers of text and reads them back in the
 * same order, which coordinates fixes for both directions.
 */
#include "trackmap/PitBoundary.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "util/Util.hpp"

namespace Velmora {

namespace {

// The eight coordinates in file order.
template <typename Boundary>
auto coordinates(Boundary& b)
{
    // Boundary deduces as const for a const boundary, so one list serves both writing (const
    // float*) and reading (float*).
    return std::array{&b.entry.x.x, &b.entry.x.y, &b.entry.y.x, &b.entry.y.y,
                      &b.exit.x.x,  &b.exit.x.y,  &b.exit.y.x,  &b.exit.y.y};
}

} // namespace

PitBoundary::PitBoundary(std::string track, std::string config, Geometry::Segment entry, Geometry::Segment exit)
    : track(std::move(track))
    , config(std::move(config))
    , entry(entry)
    , exit(exit)
{
}

bool PitBoundary::hasEntry() const
{
    // Any non-zero entry coordinate counts as an entry; the exit is not looked at.
    return entry.x.x != 0.0f || entry.x.y != 0.0f || entry.y.x != 0.0f || entry.y.y != 0.0f;
}

std::string PitBoundary::toFileText() const
{
    std::string text;
    for (const float* value : coordinates(*this)) {
        text += Util::formatGeneral(static_cast<double>(*value));
        text += ' ';
    }
    return text;
}

PitBoundary PitBoundary::fromFileText(const std::string& text, const std::string& track, const std::string& config)
{
    PitBoundary boundary(track, config, {}, {});
    const char* cursor = text.c_str();
    for (float* value : coordinates(boundary)) {
        char* end = nullptr;
        // strtof skips leading whitespace, so the spaces written by toFileText separate the
        // numbers; "1 2 x" fills only the first two coordinates.
        const float number = std::strtof(cursor, &end);
        if (end == cursor) {
            break; // fewer than eight numbers: the rest stay 0
        }
        // strtof reads "inf" and "nan", which this check rejects.
        if (!std::isfinite(number)) {
            return PitBoundary(track, config, {}, {});
        }
        *value = number;
        cursor = end;
    }
    return boundary;
}

void PitBoundary::save(const std::filesystem::path& path, std::string_view note) const
{
    // Runs outside the try, so a folder that cannot be created fails with that error rather than
    // "Cannot write to file".
    Util::createCacheFolders(path.parent_path());
    try {
        Util::writeFileAtomically(path, note.empty() ? toFileText() : toFileText() + "\n" + std::string(note) + "\n");
    } catch (const std::exception&) {
        throw std::runtime_error("Cannot write to file: " + path.string());
    }
}

} // namespace Velmora
