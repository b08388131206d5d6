/*
 * Lays out a race server folder inside a temporary directory, points game.path at it through a
 * scoped configuration, and writes car and track description files below it.
 */
#include "support/GameFolder.hpp"

namespace Velmora::TestSupport {

// Works because root_, server_ and config_ are declared in that order; game.path ends in a slash.
GameFolder::GameFolder(const std::string& extraToml)
    : server_(root_.path() / "server"),
      config_("game.path = " + tomlString(server_.string() + "/") + "\n" + extraToml + "\n")
{
}

std::filesystem::path GameFolder::writeCarDescription(const std::string& car, std::string_view json) const
{
    return root_.write(std::filesystem::path("server/content/cars") / car / "ui" / "ui_car.json", json);
}

std::filesystem::path GameFolder::writeTrackDescription(const std::string& track, const std::string& layout,
                                                        std::string_view json) const
{
    // An empty layout gives ui/ui_track.json, since appending an empty path only adds a separator.
    return root_.write(std::filesystem::path("server/content/tracks") / track / "ui" / layout / "ui_track.json",
                       json);
}

} // namespace Velmora::TestSupport
