/*
 * Turns a route's path values into ids, or into nullopt when their shape is wrong. one wants a
 * single number, several an exact count of numbers read as 64-bit, and list a single value that
 * idsOf splits at commas. The width picks 32- or 64-bit reading, and the result is always held as
 * int64.
 */
#include "api/PathIds.hpp"

#include <algorithm>
#include <string>

#include "util/Util.hpp"

namespace Velmora::HTTP::PathIds {

namespace {

std::int64_t convert(const std::string& digits, Width width)
{
    return width == Width::INT32 ? Util::toInt32(digits) : Util::toInt64(digits);
}

} // namespace

std::optional<std::int64_t> one(const PathValues& values, Width width)
{
    if (values.size() != 1 || !Util::isNumber(values.front())) {
        return std::nullopt;
    }
    return convert(values.front(), width);
}

std::optional<std::vector<std::int64_t>> several(const PathValues& values, std::size_t count)
{
    if (values.size() != count || !std::all_of(values.begin(), values.end(), Util::isNumber)) {
        return std::nullopt;
    }
    std::vector<std::int64_t> ids;
    for (const std::string& value : values) {
        ids.push_back(convert(value, Width::INT64));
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
    for (const std::string& piece : Util::stringSplit(commaSeparated, ',')) {
        // Pieces that are not numbers are dropped, not refused: "12,x,7" gives 12 and 7.
        if (Util::isNumber(piece)) {
            ids.push_back(convert(piece, width));
        }
    }
    return ids;
}

} // namespace Velmora::HTTP::PathIds
