/*
 * Reads values by dotted key from the parsed TOML table in Config::instance. findNode splits the
 * key on dots and descends table by table. The getValPtr specialisations check the node's type and
 * give an empty result on a mismatch, and getVal turns an empty result into an error naming the
 * key and the type it found. ConfigFile::install must have filled instance before any lookup, or
 * findNode throws. The higher-level getters build paths, log-rotation limits, database settings
 * and the document root from these primitives.
 */
#include "config/Config.hpp"

#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "config/Configs.hpp"
#include "util/FileUtil.hpp"

namespace Velmora {

// Owns the one parsed table and stays null until ConfigFile::install succeeds.
std::unique_ptr<toml::table> Config::instance;

std::vector<std::string_view> Config::getConfigNameSplits(std::string_view key)
{
    std::vector<std::string_view> pieces;
    // An empty key gives no pieces, which findNode reports as absent.
    if (key.empty()) {
        return pieces;
    }
    std::size_t start = 0;
    // Each dot ends a piece; e.g. "database.port" gives "database" and "port", and "a..b" gives an
    // empty middle piece.
    while (true) {
        const std::size_t dot = key.find('.', start);
        if (dot == std::string_view::npos) {
            pieces.push_back(key.substr(start));
            return pieces;
        }
        pieces.push_back(key.substr(start, dot - start));
        start = dot + 1;
    }
}

const toml::node* Config::findNode(const std::string& key)
{
    if (!instance) {
        throw std::runtime_error("Config is not parse yet");
    }
    const auto pieces = getConfigNameSplits(key);
    if (pieces.empty()) {
        return nullptr;
    }
    // The first piece is looked up in the root table. Each later piece needs the current node to
    // be a table; otherwise the walk ends with null.
    const toml::node* node = instance->get(pieces.front());
    for (std::size_t i = 1; i < pieces.size() && node != nullptr; ++i) {
        const toml::table* table = node->as_table();
        node = table != nullptr ? table->get(pieces[i]) : nullptr;
    }
    return node;
}

template <>
std::optional<std::string> Config::getValPtr<std::string>(const std::string& key)
{
    const toml::node* node = findNode(key);
    if (node == nullptr || !node->is_string()) {
        return std::nullopt;
    }
    return std::string(node->as_string()->get());
}

template <>
std::optional<long> Config::getValPtr<long>(const std::string& key)
{
    const toml::node* node = findNode(key);
    if (node == nullptr) {
        return std::nullopt;
    }
    if (node->is_integer()) {
        return static_cast<long>(node->as_integer()->get());
    }
    // A floating-point value is accepted for an integer key and truncated toward zero; e.g. 2.9
    // gives 2 and -2.9 gives -2.
    if (node->is_floating_point()) {
        const double value = node->as_floating_point()->get();
        // Out of range (or NaN) has no meaningful integer: treat it as absent.
        if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<long>(std::trunc(value));
    }
    return std::nullopt;
}

template <>
std::optional<bool> Config::getValPtr<bool>(const std::string& key)
{
    const toml::node* node = findNode(key);
    if (node == nullptr || !node->is_boolean()) {
        return std::nullopt;
    }
    return node->as_boolean()->get();
}

namespace {

// Names the type that was found, for wrongTypeMessage; the node types not listed, the date and
// time kinds, fall to the default.
std::string typeName(const toml::node& node)
{
    switch (node.type()) {
    case toml::node_type::string:
        return "text";
    case toml::node_type::integer:
        return "an integer";
    case toml::node_type::floating_point:
        return "a floating-point number";
    case toml::node_type::boolean:
        return "a boolean";
    case toml::node_type::table:
        return "a table";
    case toml::node_type::array:
        return "an array";
    default:
        return "a date or time";
    }
}

} // namespace

// The key is looked up a second time only on failure, to tell a missing key from one of the wrong
// type.
template <typename T>
T Config::requiredValue(const std::string& key, const std::string& expected)
{
    std::optional<T> value = getValPtr<T>(key);
    if (value) {
        return *std::move(value);
    }
    const toml::node* node = findNode(key);
    // The value itself is never shown: the key may be the database password.
    throw std::runtime_error(node == nullptr ? missingConfigMessage(key)
                                             : wrongTypeMessage(key, expected, typeName(*node)));
}

template <>
std::string Config::getVal<std::string>(const std::string& key)
{
    return requiredValue<std::string>(key, "text");
}

template <>
long Config::getVal<long>(const std::string& key)
{
    return requiredValue<long>(key, "an integer");
}

// A key that is present but holds another type also gives the default, with no error.
template <>
std::string Config::getVal<std::string>(const std::string& key, const std::string& defaultValue)
{
    return getValPtr<std::string>(key).value_or(defaultValue);
}

std::string Config::missingConfigMessage(const std::string& key)
{
    return "\"" + key + "\" missing in the config file. Shutting down...";
}

std::string Config::wrongTypeMessage(const std::string& key, const std::string& expected, const std::string& found)
{
    return "\"" + key + "\" in the config file must be " + expected + ", not " + found + ". Shutting down...";
}

std::string Config::getNormalisedPath(const std::string& path)
{
    return Util::absoluteNormalPath(path).string();
}

std::string Config::getAbsoluteGamePath()
{
    // getVal throws when game.path is absent, so there is no default game path.
    return getNormalisedPath(getVal<std::string>(CONFIGS::GAME_PATH));
}

std::string Config::getAbsoluteCachePath()
{
    return getNormalisedPath(getVal<std::string>(CONFIGS::APP_SERVER_CACHE_PATH));
}

namespace {

// An integer key between `low` and `high`, or its default when absent.
long boundedInteger(const std::string& key, long defaultValue, long low, long high)
{
    // The default goes through the same range check. A float is truncated before the check; e.g.
    // 0.5 becomes 0 and is refused when low is 1.
    const long value = Config::getValPtr<long>(key).value_or(defaultValue);
    if (value < low || value > high) {
        throw std::runtime_error("\"" + key + "\" must be from " + std::to_string(low) + " to " +
                                 std::to_string(high) + ", not " + std::to_string(value) + ". Shutting down...");
    }
    return value;
}

} // namespace

Util::LogFileLimits Config::getLogFileLimits()
{
    constexpr long MAX_MEGABYTES = 1048576;
    constexpr long MAX_FILES = 1000;
    Util::LogFileLimits limits;
    // Megabytes become bytes after the cast; e.g. the default of 100 gives 104857600 bytes.
    limits.maxBytes = static_cast<std::size_t>(boundedInteger(CONFIGS::LOG_FILE_MAX_SIZE_MB,
                                                              CONFIGS::LOG_FILE_MAX_SIZE_MB_DEFAULT, 1,
                                                              MAX_MEGABYTES)) *
                      1024 * 1024;
    limits.maxFiles = static_cast<std::size_t>(
        boundedInteger(CONFIGS::LOG_FILE_MAX_FILES, CONFIGS::LOG_FILE_MAX_FILES_DEFAULT, 1, MAX_FILES));
    return limits;
}

std::shared_ptr<DB::ConnectionConfig> Config::getDBConfig()
{
    auto config = std::make_shared<DB::ConnectionConfig>();
    config->host = getVal<std::string>(CONFIGS::DATABASE_HOST, CONFIGS::DATABASE_HOST_DEFAULT);
    // For any other host an absent port becomes 0. For "localhost" the port is left as
    // ConnectionConfig sets it.
    if (config->host != "localhost") {
        config->port = static_cast<std::uint16_t>(getValPtr<long>(CONFIGS::DATABASE_PORT).value_or(0));
    }
    config->user = getVal<std::string>(CONFIGS::DATABASE_USER, CONFIGS::DATABASE_USER_DEFAULT);
    config->database = getVal<std::string>(CONFIGS::DATABASE_SCHEMA, CONFIGS::DATABASE_SCHEMA_DEFAULT);
    // The password has no default, so a missing key stops start-up with the missing-key message.
    config->password = getVal<std::string>(CONFIGS::DATABASE_PASSWORD);
    config->autoReconnect = true;
    // A log.db.debug value that is not a boolean counts as false.
    config->debug = getValPtr<bool>(CONFIGS::LOG_DB_DEBUG).value_or(false);
    return config;
}

const std::string& Config::getDocumentRoot()
{
    // A function-local static is initialised once, and that initialisation is thread-safe. The
    // root is therefore fixed by the first call, and later changes to the table do not move it.
    static const std::string documentRoot = resolveDocumentRoot();
    return documentRoot;
}

std::string Config::resolveDocumentRoot()
{
    const std::string configured =
        getVal<std::string>(CONFIGS::APP_SERVER_DOC_ROOT, CONFIGS::APP_SERVER_DOC_ROOT_DEFAULT);
    // Only the exact default text is placed under the working directory; e.g. "html" becomes
    // <cwd>/html, while "./html" or "site" stays as written.
    if (configured == CONFIGS::APP_SERVER_DOC_ROOT_DEFAULT) {
        return (std::filesystem::current_path() / configured).string();
    }
    return configured;
}

const toml::table* Config::getTable(const std::string& key)
{
    // A missing intermediate table and a value that is not a table both give null.
    const toml::node* node = findNode(key);
    return node != nullptr ? node->as_table() : nullptr;
}

} // namespace Velmora
