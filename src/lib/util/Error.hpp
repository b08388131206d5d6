#pragma once

#include <string>

namespace Velmora::Error {

// The one warning for a game description file that lacks an attribute.
void warnCarMissingJsonConfigAttribute(const std::string& attribute, const std::string& path);
void warnTrackMissingJsonConfigAttribute(const std::string& attribute, const std::string& path);

} // namespace Velmora::Error
