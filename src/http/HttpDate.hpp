#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace Velmora::HTTP {

// HTTP dates in their one fixed form, "Tue, 05 Mar 2024 10:20:30 GMT" (always
// GMT, English names), as Date and Last-Modified carry them.

std::string formatHttpDate(std::chrono::sys_seconds time);

// Exactly that form, with a real date, a time of day and its own weekday;
// anything else (other forms of the standard included) is no date. Never
// computes with a value it has not checked.
std::optional<std::chrono::sys_seconds> parseHttpDate(std::string_view text);

// The current time in that form, for the Date of every answer; formatted at
// most once a second per thread.
const std::string& currentHttpDate();

} // namespace Velmora::HTTP
