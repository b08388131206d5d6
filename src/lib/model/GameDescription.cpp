/*
 * Loads a game description file for the records and reads text attributes from it. read turns a
 * refused path into a null document plus a warning, and text filters the parsed JSON so that
 * callers see only non-empty strings.
 */
#include "model/GameDescription.hpp"

#include <spdlog/spdlog.h>

#include "util/KunosJson.hpp"
#include "util/Util.hpp"

namespace Velmora::Model {

GameDescription GameDescription::read(const std::string& what, const std::filesystem::path& relative,
                                      const std::function<std::filesystem::path()>& locate)
{
    std::string path;
    try {
        // Only UnsafePathError is caught here; any other exception from locate reaches the caller.
        path = locate().string();
    } catch (const Util::UnsafePathError& e) {
        spdlog::warn("Not reading the {} description: {}", what, e.what());
        // The null document makes text() return empty for every attribute.
        return {relative.string(), nullptr};
    }
    return {path, Util::parseKunosJsonConfigFile(path)};
}

std::optional<std::string> GameDescription::text(const std::string& attribute) const
{
    if (!document.is_object()) {
        return std::nullopt;
    }
    const auto found = document.find(attribute);
    if (found == document.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

} // namespace Velmora::Model
