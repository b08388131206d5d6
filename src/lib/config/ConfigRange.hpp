#pragma once

#include <optional>
#include <string>

namespace Velmora {

// The integer setting `key` when it is set (as an integer), checked against
// min..max: a value outside is refused at start-up with a message naming the
// key ("\"<key>\" must be a <what> from <min> to <max>, not <value>. Shutting
// down..."). Empty when the key is absent or not an integer.
std::optional<long> configInRange(const std::string& key, long min, long max, const char* what);

} // namespace Velmora
