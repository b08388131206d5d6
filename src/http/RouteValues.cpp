#include "RouteValues.hpp"

#include "util/Util.hpp"

namespace Velmora::HTTP {

namespace {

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

std::optional<std::string> percentDecoded(std::string_view value)
{
    std::string decoded;
    decoded.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            decoded += value[i];
            continue;
        }
        if (i + 2 >= value.size()) {
            return std::nullopt;
        }
        const auto high = hexDigit(value[i + 1]);
        const auto low = hexDigit(value[i + 2]);
        if (!high || !low) {
            return std::nullopt;
        }
        decoded += static_cast<char>(*high * 16 + *low);
        i += 2;
    }
    return decoded;
}

} // namespace

bool numericValues(const PathValues& values, std::size_t count)
{
    if (values.size() != count) {
        return false;
    }
    for (const std::string& value : values) {
        if (!Util::isNumber(value)) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> plainName(std::string_view value)
{
    std::optional<std::string> name = percentDecoded(value);
    if (!name || !Util::isPlainPathComponent(*name)) {
        return std::nullopt;
    }
    return name;
}

} // namespace Velmora::HTTP
