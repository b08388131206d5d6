/*
 * Checks that dotted config keys are present in the installed TOML table. It walks each key piece
 * by piece and gathers every absent key into one error, so the operator sees all of them at once.
 */
#include "config/RequiredKeys.hpp"

#include <stdexcept>

#include <toml++/toml.h>

#include "config/Config.hpp"

namespace Velmora {

namespace {

bool present(const toml::table& table, const std::string& key)
{
    const auto pieces = Config::getConfigNameSplits(key);
    const toml::node* node = &table;
    for (const std::string_view piece : pieces) {
        const toml::table* inner = node->as_table();
        // A piece reached through a node that is not a table counts as absent, as "a.b" does when
        // "a" holds a number.
        node = inner != nullptr ? inner->get(piece) : nullptr;
        if (node == nullptr) {
            return false;
        }
    }
    // A key that splits into no pieces would otherwise match the root table itself, so it counts
    // as absent.
    return !pieces.empty();
}

} // namespace

void requireConfigKeys(const std::vector<std::string>& keys)
{
    if (!Config::instance) {
        throw std::runtime_error("Config is not parse yet");
    }
    std::string missing;
    for (const std::string& key : keys) {
        if (!present(*Config::instance, key)) {
            // With "a" and "b" missing this builds "a", "b", each quoted, with the separator added
            // only after the first.
            missing += (missing.empty() ? "\"" : ", \"") + key + "\"";
        }
    }
    if (!missing.empty()) {
        throw std::runtime_error(missing + " missing in the config file. Shutting down...");
    }
}

} // namespace Velmora
