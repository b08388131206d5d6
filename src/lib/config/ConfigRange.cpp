/*
 * Checks an optional integer setting against a closed range. An absent key passes through as
 * empty, and getValPtr has already truncated any float value before the check.
 */
#include "config/ConfigRange.hpp"

#include <stdexcept>

#include "config/Config.hpp"

namespace Velmora {

std::optional<long> configInRange(const std::string& key, long min, long max, const char* what)
{
    const std::optional<long> value = Config::getValPtr<long>(key);
    if (value && (*value < min || *value > max)) {
        throw std::runtime_error("\"" + key + "\" must be a " + what + " from " + std::to_string(min) + " to " +
                                 std::to_string(max) + ", not " + std::to_string(*value) + ". Shutting down...");
    }
    return value;
}

} // namespace Velmora
