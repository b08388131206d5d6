#include "db/Row.hpp"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace Velmora::DB {

bool Row::isNull(std::size_t index) const
{
    return !fields_.at(index).has_value();
}

const std::optional<std::string>& Row::field(std::size_t index, bool nullable) const
{
    const auto& value = fields_.at(index);
    if (!value && !nullable) {
        throw std::runtime_error("accessing value of NULL field");
    }
    return value;
}

std::int64_t Row::integer(std::size_t index, bool nullable) const
{
    const auto& value = field(index, nullable);
    if (!value) {
        return 0;
    }
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(value->c_str(), &end, 10);
    if (end == value->c_str() || *end != '\0' || errno == ERANGE) {
        throw std::runtime_error("not an integer in column " + std::to_string(index) + ": '" + *value + "'");
    }
    return number;
}

double Row::floating(std::size_t index, bool nullable) const
{
    const auto& value = field(index, nullable);
    if (!value) {
        return 0.0;
    }
    char* end = nullptr;
    const double number = std::strtod(value->c_str(), &end);
    if (end == value->c_str() || *end != '\0') {
        throw std::runtime_error("not a number in column " + std::to_string(index) + ": '" + *value + "'");
    }
    return number;
}

std::string Row::text(std::size_t index, bool nullable) const
{
    const auto& value = field(index, nullable);
    return value ? *value : std::string();
}

Util::TimePoint Row::timePoint(std::size_t index, bool nullable) const
{
    const auto& value = field(index, nullable);
    if (!value) {
        return Util::TimePoint{};
    }
    const auto time = Util::parseSqlTimestamp(*value);
    if (!time) {
        throw std::runtime_error("not a time in column " + std::to_string(index) + ": '" + *value + "'");
    }
    return *time;
}

} // namespace Velmora::DB
