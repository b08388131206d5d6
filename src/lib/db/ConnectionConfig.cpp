#include "db/ConnectionConfig.hpp"

#include <stdexcept>
#include <utility>

namespace Velmora::DB {

namespace {

// SOCI reads a value up to the next space unless it is quoted; it has no escape
// character, so pick a quote the value does not contain.
void appendParameter(std::string& out, const char* name, const std::string& value)
{
    char quote = '\'';
    if (value.find('\'') != std::string::npos) {
        quote = '"';
        if (value.find('"') != std::string::npos) {
            // The message names the setting only: the value may be a password.
            throw std::runtime_error(std::string("Database setting '") + name +
                                     "' cannot hold both a single and a double quote");
        }
    }
    if (!out.empty()) {
        out += ' ';
    }
    out += name;
    out += '=';
    out += quote;
    out += value;
    out += quote;
}

} // namespace

std::string sociConnectString(const ConnectionConfig& config)
{
    std::string out;
    appendParameter(out, "host", config.host);
    if (config.port != 0) {
        appendParameter(out, "port", std::to_string(config.port));
    }
    appendParameter(out, "user", config.user);
    appendParameter(out, "password", config.password);
    appendParameter(out, "db", config.database);
    appendParameter(out, "charset", config.charset);
    if (config.autoReconnect) {
        appendParameter(out, "reconnect", "1");
    }
    const std::pair<const char*, unsigned> timeouts[] = {{"connect_timeout", config.connectTimeoutSeconds},
                                                         {"read_timeout", config.readTimeoutSeconds},
                                                         {"write_timeout", config.writeTimeoutSeconds}};
    for (const auto& [name, seconds] : timeouts) {
        if (seconds > 0) {
            appendParameter(out, name, std::to_string(seconds));
        }
    }
    return out;
}

} // namespace Velmora::DB
