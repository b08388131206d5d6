/*
 * Writes and reads HTTP dates in their fixed form. parseHttpDate checks every separator by
 * position, then each field, then the calendar date and its weekday, before any arithmetic.
 * formatHttpDate goes through gmtime_r and strftime, and currentHttpDate keeps each thread's text
 * of the last second it formatted.
 */
#include "HttpDate.hpp"

#include <array>
#include <ctime>

namespace Velmora::HTTP {

namespace {

using Seconds = std::chrono::sys_seconds;

// %T gives HH:MM:SS; under the "C" locale %a and %b give three-letter English names.
constexpr auto HTTP_DATE_FORMAT = "%a, %d %b %Y %T GMT";

// The value of `digits` (all decimal digits), else empty.
std::optional<unsigned> decimal(std::string_view digits)
{
    // At most four digits reach here (the year), so value stays far below overflow.
    unsigned value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

// The position of `name` among `names`, else empty.
template <std::size_t N>
std::optional<unsigned> indexOf(const std::array<std::string_view, N>& names, std::string_view name)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name) {
            return static_cast<unsigned>(i);
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<Seconds> parseHttpDate(std::string_view text)
{
    // Starts at Sun so an index equals the value std::chrono::weekday takes for that day.
    static constexpr std::array<std::string_view, 7> WEEKDAYS{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<std::string_view, 12> MONTHS{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // For "Tue, 05 Mar 2024 10:20:30 GMT": weekday 0-2, ", " at 3, day 5-6, month 8-10, year
    // 12-15, time 17-24, " GMT" from 25; a length of 29 fixes every offset below.
    if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
        text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
        return std::nullopt;
    }
    const auto weekday = indexOf(WEEKDAYS, text.substr(0, 3));
    const auto month = indexOf(MONTHS, text.substr(8, 3));
    const auto day = decimal(text.substr(5, 2));
    const auto year = decimal(text.substr(12, 4));
    const auto hours = decimal(text.substr(17, 2));
    const auto minutes = decimal(text.substr(20, 2));
    const auto seconds = decimal(text.substr(23, 2));
    // Time ranges are checked here; whether the day fits its month (29 February only in leap
    // years) is left to year_month_day::ok.
    if (!weekday || !month || !day || !year || !hours || !minutes || !seconds || *hours > 23 || *minutes > 59 ||
        *seconds > 59) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)),
                                           std::chrono::month(*month + 1), std::chrono::day(*day)};
    if (!date.ok()) {
        return std::nullopt;
    }
    const std::chrono::sys_days days{date};
    // The named weekday must be the date's own: "Mon, 05 Mar 2024" is refused, that day being a
    // Tuesday.
    if (std::chrono::weekday(days) != std::chrono::weekday(*weekday)) {
        return std::nullopt;
    }
    return Seconds(days) + std::chrono::hours(*hours) + std::chrono::minutes(*minutes) +
           std::chrono::seconds(*seconds);
}

// The C library's formatting (the program keeps the "C" locale, so the names
// are English): much cheaper per answer than a formatting stream.
std::string formatHttpDate(Seconds time)
{
    const std::time_t seconds = time.time_since_epoch().count();
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    // A four-digit year gives 29 characters, well within 40.
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, HTTP_DATE_FORMAT, &utc);
    return std::string(text, length);
}

const std::string& currentHttpDate()
{
    thread_local Seconds formatted{};
    thread_local std::string text;
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    // text.empty() catches the first call, where formatted still holds the epoch.
    if (text.empty() || now != formatted) {
        formatted = now;
        text = formatHttpDate(now);
    }
    // The reference stays valid, but its text changes on the thread's next call in a later second.
    return text;
}

} // namespace Velmora::HTTP
