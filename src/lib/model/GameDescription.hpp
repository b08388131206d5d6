#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace Velmora::Model {

// A game description file (ui_car.json, ui_track.json) as the records read it.
struct GameDescription {
    // What a record takes for an attribute the file does not give.
    static inline const std::string NOT_AVAILABLE = "N/A";

    std::string path;        // where the file is, for messages
    nlohmann::json document; // null when missing, unreadable or not read

    // Resolves the file with `locate` and reads it leniently. The names inside
    // the path come from the race server: when `locate` refuses one
    // (Util::UnsafePathError), the file is not read, a warning says why, and
    // `relative` names it in later messages.
    static GameDescription read(const std::string& what, const std::filesystem::path& relative,
                                const std::function<std::filesystem::path()>& locate);

    // A text attribute; empty when absent, not a string or empty.
    std::optional<std::string> text(const std::string& attribute) const;
};

} // namespace Velmora::Model
