#pragma once

#include <cstddef>

#include "Messages.hpp"

namespace Velmora::HTTP {

// Checks handlers make on the values their route captured before using them.

// Exactly `count` values, each made of decimal digits only (an empty value
// passes; converting it is the handler's failure).
bool numericValues(const PathValues& values, std::size_t count);

} // namespace Velmora::HTTP
