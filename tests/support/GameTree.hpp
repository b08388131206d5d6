#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/ConfigFixture.hpp"
#include "support/TempDir.hpp"

namespace Velmora::TestSupport {

// A temporary game folder (<root>/server, with content/ below it) and cache
// folder (<root>/cache), installed as game.path and app.server.cache.path for
// the life of the object.
class GameTree {
public:
    GameTree();

    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path game() const { return root() / "server"; }
    std::filesystem::path content() const { return game() / "content"; }
    std::filesystem::path cache() const { return root() / "cache"; }
    std::filesystem::path trackFolder(const std::string& track) const { return content() / "tracks" / track; }

    // Writes `content` below the game folder, creating folders on the way.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view content) const;

private:
    TempDir dir_;
    ScopedConfig config_;
};

} // namespace Velmora::TestSupport
