#pragma once

#include <filesystem>
#include <string>
#include <variant>

namespace Velmora::Util {

// The folders every content path starts from: the race server's game folder,
// the cache folder the writer shares with the web server, and the web
// server's document root. Built once from the settings by the program's
// start-up and handed to whatever builds paths; a plain value, read by any
// thread.
//
// A folder the settings lack (or give in the wrong form) holds the error
// text instead: using that folder throws it (std::runtime_error), so a
// program that never needs the folder runs without it.
class ContentRoots {
public:
    using Folder = std::variant<std::filesystem::path, std::string>;

    // `path` made absolute against the working directory and lexically
    // normalised: how every configured folder is taken.
    static std::filesystem::path normalised(const std::filesystem::path& path);

    // No folder known: each use throws `unsetMessage`.
    ContentRoots();
    ContentRoots(Folder game, Folder cache, std::filesystem::path documentRoot = {});

    // The game folder as configured (absolute, normalised).
    const std::filesystem::path& game() const;
    // The game folder without a trailing separator, so that its parent is the
    // folder above it (where a full game installation keeps its content).
    std::filesystem::path gameFolder() const;
    const std::filesystem::path& cache() const;
    const std::filesystem::path& documentRoot() const { return documentRoot_; }

    // What the game folder was taken from, as a message that sends the
    // operator to it names it: the "game.path" key unless set otherwise.
    const std::string& gameSource() const { return gameSource_; }
    // These folders, with the game folder said to come from `source`.
    ContentRoots withGameSource(std::string source) const;

private:
    Folder game_;
    Folder cache_;
    std::filesystem::path documentRoot_;
    std::string gameSource_;
};

} // namespace Velmora::Util
