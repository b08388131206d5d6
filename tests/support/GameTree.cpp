/*
 * Builds a temporary game folder and cache folder, installs both paths plus extra settings as the
 * configuration for the object's life, and writes content files below the game folder, including
 * car and track descriptions at their fixed places.
 */
#include "support/GameTree.hpp"

#include "support/ByteWriter.hpp"

namespace Velmora::TestSupport {

namespace {

std::string gameConfigToml(const std::filesystem::path& root, const std::string& extraToml)
{
    // Both paths go through tomlString so quotes or backslashes in the temporary path stay valid
    // TOML; the game path ends in a slash.
    return "game.path = " + tomlString((root / "server").string() + "/") + "\napp.server.cache.path = " +
           tomlString((root / "cache").string()) + "\n" + extraToml + "\n";
}

} // namespace

// dir_ is declared before config_, so its path exists when the configuration text is built.
GameTree::GameTree(const std::string& extraToml)
    : config_(gameConfigToml(dir_.path(), extraToml))
{
}

std::string GameTree::configToml() const
{
    // Leaves out the constructor's extraToml, giving only the two path keys.
    return gameConfigToml(root(), "");
}

std::filesystem::path GameTree::write(const std::filesystem::path& relative, std::string_view content) const
{
    const std::filesystem::path path = game() / relative;
    writeBinaryFile(path, content);
    return path;
}

std::filesystem::path GameTree::writeCarDescription(const std::string& car, std::string_view json) const
{
    return write(std::filesystem::path("content/cars") / car / "ui" / "ui_car.json", json);
}

std::filesystem::path GameTree::writeTrackDescription(const std::string& track, const std::string& layout,
                                                      std::string_view json) const
{
    // An empty layout gives ui/ui_track.json, since appending an empty path only adds a separator.
    return write(std::filesystem::path("content/tracks") / track / "ui" / layout / "ui_track.json", json);
}

} // namespace Velmora::TestSupport
