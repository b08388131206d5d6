#include "util/Error.hpp"

#include <spdlog/spdlog.h>

namespace Velmora::Error {

void warnCarMissingJsonConfigAttribute(const std::string& attribute, const std::string& path)
{
    spdlog::warn("Bad {} config: Missing '{}' attribute in config at: {}", "car", attribute, path);
}

void warnTrackMissingJsonConfigAttribute(const std::string& attribute, const std::string& path)
{
    spdlog::warn("Bad {} config: Missing '{}' attribute in config at: {}", "track", attribute, path);
}

} // namespace Velmora::Error
