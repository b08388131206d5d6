#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// The clock every record's time columns take, and the text form times are
// exchanged with the database in.
namespace Velmora::Util {

// Every time the system stores: the system clock in whole microseconds.
using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

TimePoint currentSqlTimestamp();
// "YYYY-MM-DD HH:MM:SS.ffffff" in UTC, the form times are exchanged with the database.
std::string formatSqlTimestamp(TimePoint time);
// Reads that form back (the fraction may be shorter or absent); empty when it does not parse.
std::optional<TimePoint> parseSqlTimestamp(std::string_view text);

} // namespace Velmora::Util
