/*
 * Installs a parsed TOML text as the global configuration for one scope, and builds escaped TOML
 * string literals for tests that put paths or text into such a text.
 */
#include "support/ConfigFixture.hpp"

#include <cstdio>

#include "config/Config.hpp"

namespace Velmora::TestSupport {

ScopedConfig::ScopedConfig(const std::string& toml)
{
    Config::instance = std::make_unique<toml::table>(toml::parse(toml));
}

ScopedConfig::~ScopedConfig()
{
    // Leaves no configuration installed, not the one there before.
    Config::instance.reset();
}

std::string tomlString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04X", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

} // namespace Velmora::TestSupport
