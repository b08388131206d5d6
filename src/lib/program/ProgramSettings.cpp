/*
 * Turns the installed configuration into start-up values: folder lookups whose errors are kept as
 * the folder's value rather than thrown, and override tables flattened into dotted-key text maps.
 */
#include "program/ProgramSettings.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "config/Config.hpp"
#include "config/Configs.hpp"

namespace Velmora::ProgramSettings {

namespace {

Util::ContentRoots::Folder folderOf(std::string (*read)())
{
    try {
        // A runtime_error from the lookup is caught and its message stored as the Folder, so
        // getContentRoots itself does not throw for it.
        return std::filesystem::path(read());
    } catch (const std::runtime_error& e) {
        return std::string(e.what());
    }
}

// Every text below `table`, keyed by its dotted path from there. A key that
// holds a dot itself is left out: a dotted lookup splits it and never finds it.
void collectTexts(const toml::table& table, const std::string& prefix, bool top, Model::Overrides::Texts& texts)
{
    for (const auto& [key, node] : table) {
        const std::string_view piece = key.str();
        if (piece.find('.') != std::string_view::npos) {
            continue;
        }
        // top keeps the first level free of a leading dot: {a = {b = "x"}} gives "a.b" -> "x".
        const std::string name = top ? std::string(piece) : prefix + "." + std::string(piece);
        if (const toml::table* inner = node.as_table()) {
            collectTexts(*inner, name, false, texts);
        } else if (const auto* text = node.as_string()) {
            texts.emplace(name, text->get());
        }
    }
}

Model::Overrides::Texts textsUnder(const std::string& key)
{
    Model::Overrides::Texts texts;
    // A missing table gives an empty map.
    if (const toml::table* table = Config::getTable(key)) {
        collectTexts(*table, "", true, texts);
    }
    return texts;
}

} // namespace

Util::ContentRoots getContentRoots(const std::filesystem::path& documentRoot)
{
    return Util::ContentRoots(folderOf(&Config::getAbsoluteGamePath), folderOf(&Config::getAbsoluteCachePath),
                              documentRoot);
}

Model::Overrides getOverrides()
{
    return Model::Overrides(textsUnder(CONFIGS::OVERRIDES_CAR_CLASS), textsUnder(CONFIGS::OVERRIDES_USER_COUNTRY));
}

} // namespace Velmora::ProgramSettings
