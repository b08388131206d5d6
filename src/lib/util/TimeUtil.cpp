/*
 * Produces, formats and parses the microsecond UTC time points that records store. Times come from
 * the system clock cut to whole microseconds and are written by the date library. They are parsed
 * back by hand, so a shorter or missing fraction is accepted and impossible dates are refused.
 */
#include "util/TimeUtil.hpp"

#include <cstdio>

#include <date/date.h>

namespace Velmora::Util {

TimePoint currentSqlTimestamp()
{
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

std::string formatSqlTimestamp(TimePoint time)
{
    return date::format("%F %T", time);
}

std::optional<TimePoint> parseSqlTimestamp(std::string_view text)
{
    int year = 0;
    unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int consumed = 0;
    const std::string copy(text);
    if (std::sscanf(copy.c_str(), "%4d-%2u-%2u %2u:%2u:%2u%n", &year, &month, &day, &hour, &minute, &second,
                    &consumed) != 6) {
        return std::nullopt;
    }
    long micros = 0;
    std::size_t pos = static_cast<std::size_t>(consumed);
    // The fraction is scaled to microseconds: ".5" reads 5 with one digit and becomes 500000.
    // Digits past the sixth are dropped, so ".1234567" gives 123456.
    if (pos < copy.size() && copy[pos] == '.') {
        int digits = 0;
        for (++pos; pos < copy.size() && copy[pos] >= '0' && copy[pos] <= '9'; ++pos, ++digits) {
            if (digits < 6) {
                micros = micros * 10 + (copy[pos] - '0');
            }
        }
        for (; digits < 6; ++digits) {
            micros *= 10;
        }
    }
    // Anything left after the fields, such as a time zone suffix, makes the whole text unreadable.
    if (pos != copy.size()) {
        return std::nullopt;
    }
    const date::year_month_day ymd{date::year{year}, date::month{month}, date::day{day}};
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    return TimePoint{date::sys_days{ymd}} + std::chrono::hours{hour} + std::chrono::minutes{minute} +
           std::chrono::seconds{second} + std::chrono::microseconds{micros};
}

} // namespace Velmora::Util
