#pragma once

#include <string_view>

namespace Velmora::Util {

// Reports the error that ends a program: at error level through the process
// logger, flushed at once, and on standard error as "<program>: <message>".
// A program that logs to a file has only said where the file is on the
// console; the error must not stay hidden in it from the operator or a
// supervisor that shows standard error.
void reportFatalError(std::string_view program, std::string_view message);

} // namespace Velmora::Util
