#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/ConfigFixture.hpp"
#include "support/TempDir.hpp"

namespace Velmora::TestSupport {

// A race server folder <root>/server installed as game.path (with `extraToml`
// appended to the configuration), for tests that read game content files.
class GameFolder {
public:
    explicit GameFolder(const std::string& extraToml = "");

    const std::filesystem::path& server() const { return server_; }
    // Writes content/cars/<car>/ui/ui_car.json of the server folder.
    std::filesystem::path writeCarDescription(const std::string& car, std::string_view json) const;
    // Writes content/tracks/<track>/ui[/<layout>]/ui_track.json of the server folder.
    std::filesystem::path writeTrackDescription(const std::string& track, const std::string& layout,
                                                std::string_view json) const;

private:
    TempDir root_;
    std::filesystem::path server_;
    ScopedConfig config_;
};

} // namespace Velmora::TestSupport
