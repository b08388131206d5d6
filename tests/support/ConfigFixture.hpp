#pragma once

#include <string>

namespace Velmora::TestSupport {

// Installs a parsed config.toml text as Config::instance for the life of the
// object and removes it afterwards, so tests do not leak settings.
class ScopedConfig {
public:
    explicit ScopedConfig(const std::string& toml);
    ~ScopedConfig();
    ScopedConfig(const ScopedConfig&) = delete;
    ScopedConfig& operator=(const ScopedConfig&) = delete;
};

// A TOML string literal holding `text` (basic string, escaped).
std::string tomlString(const std::string& text);

} // namespace Velmora::TestSupport
