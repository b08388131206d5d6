#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Messages.hpp"

namespace Velmora::HTTP {

// Checks handlers make on the values their route captured before using them.

// Exactly `count` values, each made of decimal digits only (an empty value
// passes; converting it is the handler's failure).
bool numericValues(const PathValues& values, std::size_t count);

// A name segment (a car, livery or image name) as the client meant it: each
// "%XX" decoded once, and then one plain path component. Empty for a broken
// escape or any other name, which the handler answers 404.
std::optional<std::string> plainName(std::string_view value);

} // namespace Velmora::HTTP
