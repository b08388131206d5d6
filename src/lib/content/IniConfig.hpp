#pragma once

#include <memory>
#include <string>

class INIReader;

namespace Velmora {

// One INI file of the race server or the game, read whole at construction.
// Sections and keys match without regard to case.
class IniConfig {
public:
    // Throws std::runtime_error naming the file when it cannot be read or parsed.
    explicit IniConfig(const std::string& path);
    ~IniConfig();
    IniConfig(const IniConfig&) = delete;
    IniConfig& operator=(const IniConfig&) = delete;

    // Value of a key that must be present (an empty value is returned as is),
    // made valid UTF-8: names and texts reach the database and the track map.
    std::string getString(const std::string& section, const std::string& key) const;

    // The value a repeated key was given last: a key given more than once
    // holds its values joined by "\n" (continuation lines join the same way),
    // and this is the part after the last "\n".
    static std::string lastValue(const std::string& joined);

    std::string path;
    std::unique_ptr<INIReader> reader;
};

} // namespace Velmora
