/*
 * Logs warnings through spdlog: a missing attribute in a car or track config, formatted alike but
 * for the kind, and an operator text longer than its limit, measured in characters by
 * Util::characterCount rather than in bytes.
 */
#include "util/Error.hpp"

#include <spdlog/spdlog.h>

#include "util/TextUtil.hpp"

namespace Velmora::Error {

void warnCarMissingJsonConfigAttribute(const std::string& attribute, const std::string& path)
{
    spdlog::warn("Bad {} config: Missing '{}' attribute in config at: {}", "car", attribute, path);
}

void warnTrackMissingJsonConfigAttribute(const std::string& attribute, const std::string& path)
{
    spdlog::warn("Bad {} config: Missing '{}' attribute in config at: {}", "track", attribute, path);
}

bool warnWhenTooLong(std::string_view what, std::string_view text, std::size_t maxCharacters)
{
    const std::size_t length = Util::characterCount(text);
    // A text exactly at the limit passes unlogged.
    if (length <= maxCharacters) {
        return false;
    }
    spdlog::warn("{}'s character length {} is greater than allowed {} character. First {} character will be used.",
                 what, length, maxCharacters, maxCharacters);
    return true;
}

} // namespace Velmora::Error
