#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "db/ConnectionConfig.hpp"
#include "util/Logging.hpp"

namespace Velmora {

// Read access to the one parsed config.toml by dotted key. The program's entry
// installs the table once before other threads start; afterwards it is only read.
class Config {
public:
    Config() = delete;

    static std::unique_ptr<toml::table> instance;

    static std::vector<std::string_view> getConfigNameSplits(std::string_view key);

    // Empty when the key is absent or holds another TOML type.
    template <typename T>
    static std::optional<T> getValPtr(const std::string& key);

    // Required key (text or integer): throws missingConfigMessage(key) when
    // absent, wrongTypeMessage when it holds another type.
    template <typename T>
    static T getVal(const std::string& key);

    template <typename T>
    static T getVal(const std::string& key, const T& defaultValue);

    static std::string missingConfigMessage(const std::string& key);
    // "\"<key>\" in the config file must be <expected>, not <found>. Shutting down..."
    static std::string wrongTypeMessage(const std::string& key, const std::string& expected, const std::string& found);
    static std::string getNormalisedPath(const std::string& path);
    static std::string getAbsoluteGamePath();
    static std::string getAbsoluteCachePath();
    static std::shared_ptr<DB::ConnectionConfig> getDBConfig();
    // The table under a dotted key; null when the key is absent or holds another TOML type.
    static const toml::table* getTable(const std::string& key);
    // "log.file.max.size.mb" (1 to 1048576) and "log.file.max.files" (1 to
    // 1000), with their defaults; a value out of range throws naming the key.
    static Util::LogFileLimits getLogFileLimits();

    // The web server's document root, fixed by the first call for the life of
    // the process (the start-up makes it before any request is served).
    static const std::string& getDocumentRoot();
    // What that first call fixes: `app.server.doc.root`; the default "html"
    // becomes <working directory>/html, any other value stays as configured.
    static std::string resolveDocumentRoot();

private:
    static const toml::node* findNode(const std::string& key);
    // The value of a required key; the missing-key or the wrong-type error
    // (`expected` names the type) when it gives none.
    template <typename T>
    static T requiredValue(const std::string& key, const std::string& expected);
};

template <>
std::optional<std::string> Config::getValPtr<std::string>(const std::string& key);
template <>
std::optional<long> Config::getValPtr<long>(const std::string& key);
template <>
std::optional<bool> Config::getValPtr<bool>(const std::string& key);
template <>
std::string Config::getVal<std::string>(const std::string& key);
template <>
long Config::getVal<long>(const std::string& key);
template <>
std::string Config::getVal<std::string>(const std::string& key, const std::string& defaultValue);

} // namespace Velmora
