/*
 * Checks and converts the values a route captured: digit-only tests, percent-decoding of name
 * segments, and the PathIds readers that turn values into ids. Each reader first checks the number
 * of values and that the values it needs are digit strings of at least one digit, and answers
 * empty otherwise. Only then does it convert through Util::toInt32 or Util::toInt64, whose errors
 * it lets through. convertibleOne instead parses with std::from_chars, so it can refuse an
 * out-of-range number without throwing.
 */
#include "RouteValues.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include "util/Util.hpp"

namespace Velmora::HTTP {

namespace {

// One hex digit of either case as its value 0-15; any other character gives empty.
std::optional<unsigned> hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<unsigned>(c - 'A' + 10);
    }
    return std::nullopt;
}

// Digits as an id: throws beyond `width`, and for an empty text (a list's empty piece).
std::int64_t convert(const std::string& digits, PathIds::Width width)
{
    return width == PathIds::Width::INT32 ? Util::toInt32(digits) : Util::toInt64(digits);
}

std::optional<std::string> percentDecoded(std::string_view value)
{
    std::string decoded;
    decoded.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            decoded += value[i];
            continue;
        }
        // A '%' needs two characters after it: a lone "%" or a "%4" at the end makes the whole
        // value broken.
        if (i + 2 >= value.size()) {
            return std::nullopt;
        }
        const auto high = hexDigit(value[i + 1]);
        const auto low = hexDigit(value[i + 2]);
        if (!high || !low) {
            return std::nullopt;
        }
        // "%2F" gives 2 * 16 + 15 = 47, the byte '/', which is then judged as part of the decoded
        // name.
        decoded += static_cast<char>(*high * 16 + *low);
        // Skips the two hex digits; a decoded '%' is not decoded again, so "%2541" gives "%41".
        i += 2;
    }
    return decoded;
}

} // namespace

bool isIdValue(std::string_view value)
{
    // all_of holds on an empty range, so "" passes.
    return std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool numericValues(const PathValues& values, std::size_t count)
{
    return values.size() == count &&
           std::all_of(values.begin(), values.end(), [](const std::string& value) { return isIdValue(value); });
}

bool isIdNumber(std::string_view value)
{
    return !value.empty() && isIdValue(value);
}

std::optional<std::string> plainName(std::string_view value)
{
    std::optional<std::string> name = percentDecoded(value);
    // Decoding comes first so that an escaped character is judged by what it decodes to.
    if (!name || !Util::isPlainPathComponent(*name)) {
        return std::nullopt;
    }
    return name;
}

namespace PathIds {

namespace {

// Exactly `count` values, each an id number.
bool idNumbers(const PathValues& values, std::size_t count)
{
    return values.size() == count &&
           std::all_of(values.begin(), values.end(), [](const std::string& value) { return isIdNumber(value); });
}

} // namespace

std::optional<std::int64_t> one(const PathValues& values, Width width)
{
    if (!idNumbers(values, 1)) {
        return std::nullopt;
    }
    return convert(values.front(), width);
}

std::optional<std::int64_t> convertibleOne(const PathValues& values, Width width)
{
    if (!idNumbers(values, 1)) {
        return std::nullopt;
    }
    const std::string& value = values.front();
    std::int64_t id = 0;
    // from_chars accepts a leading minus sign, but idNumbers let only digits through, so the id is
    // never negative; a number beyond int64 sets the error instead of throwing.
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), id);
    // For INT32 the number must also fit in int32: "2147483648" parses but is refused.
    const bool fits = width == Width::INT64 || (id >= std::numeric_limits<std::int32_t>::min() &&
                                                 id <= std::numeric_limits<std::int32_t>::max());
    if (error != std::errc() || end != value.data() + value.size() || !fits) {
        return std::nullopt;
    }
    return id;
}

std::optional<std::vector<std::int64_t>> several(const PathValues& values, std::size_t count)
{
    if (!idNumbers(values, count)) {
        return std::nullopt;
    }
    std::vector<std::int64_t> ids;
    for (const std::string& value : values) {
        // Converted at 64 bits whatever the caller needs.
        ids.push_back(convert(value, Width::INT64));
    }
    return ids;
}

std::optional<std::vector<std::int64_t>> atPositions(const PathValues& values, std::size_t count,
                                                     std::initializer_list<std::size_t> positions, Width width)
{
    const auto isId = [&values](std::size_t position) { return isIdNumber(values[position]); };
    // Only the listed positions are checked. Each position must be below `count`, since
    // values[position] is read once the size matches.
    if (values.size() != count || !std::all_of(positions.begin(), positions.end(), isId)) {
        return std::nullopt;
    }
    std::vector<std::int64_t> ids;
    for (const std::size_t position : positions) {
        ids.push_back(convert(values[position], width));
    }
    return ids;
}

std::optional<std::vector<std::int64_t>> list(const PathValues& values, Width width)
{
    if (values.size() != 1) {
        return std::nullopt;
    }
    return idsOf(values.front(), width);
}

std::vector<std::int64_t> idsOf(const std::string& commaSeparated, Width width)
{
    std::vector<std::int64_t> ids;
    // A piece that is not all digits is skipped, but an empty piece passes isIdValue and reaches
    // convert, which throws: "1,x,2" gives 1 and 2, while "1,,2" throws.
    for (const std::string& piece : Util::stringSplit(commaSeparated, ',')) {
        if (isIdValue(piece)) {
            ids.push_back(convert(piece, width));
        }
    }
    return ids;
}

} // namespace PathIds

} // namespace Velmora::HTTP
