#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Velmora::Error {

// The one warning for a game description file that lacks an attribute.
void warnCarMissingJsonConfigAttribute(const std::string& attribute, const std::string& path);
void warnTrackMissingJsonConfigAttribute(const std::string& attribute, const std::string& path);

// The one warning for a text that an operator sets (session name, car class)
// and that is longer than its column: logged, naming `what` and the lengths in
// characters, when `text` has more than `maxCharacters` characters. True when
// it was logged, so the caller cuts the text.
bool warnWhenTooLong(std::string_view what, std::string_view text, std::size_t maxCharacters);

} // namespace Velmora::Error
