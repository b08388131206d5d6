#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "content/ContentRoots.hpp"
#include "support/ConfigFixture.hpp"
#include "support/TempDir.hpp"

namespace Velmora::TestSupport {

// A temporary game folder (<root>/server, with content/ below it) and cache
// folder (<root>/cache), installed as game.path and app.server.cache.path for
// the life of the object.
class GameTree {
public:
    // `extraToml` is appended to the configuration (root-level keys or tables
    // other than [game] and [app.server]).
    explicit GameTree(const std::string& extraToml = "");

    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path game() const { return root() / "server"; }
    std::filesystem::path content() const { return game() / "content"; }
    std::filesystem::path cache() const { return root() / "cache"; }
    // The game and cache folders as the programs hand them on.
    Util::ContentRoots roots() const { return Util::ContentRoots(game(), cache()); }
    std::filesystem::path trackFolder(const std::string& track) const { return content() / "tracks" / track; }
    // The game.path and app.server.cache.path keys of this tree, for a test
    // that installs a configuration of its own over the tree's.
    std::string configToml() const;

    // Writes `content` below the game folder, creating folders on the way.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view content) const;
    // Writes content/cars/<car>/ui/ui_car.json of the game folder.
    std::filesystem::path writeCarDescription(const std::string& car, std::string_view json) const;
    // Writes content/tracks/<track>/ui[/<layout>]/ui_track.json of the game folder.
    std::filesystem::path writeTrackDescription(const std::string& track, const std::string& layout,
                                                std::string_view json) const;

private:
    TempDir dir_;
    ScopedConfig config_;
};

} // namespace Velmora::TestSupport
