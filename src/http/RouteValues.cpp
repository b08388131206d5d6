#include "RouteValues.hpp"

#include <string>

#include "util/Util.hpp"

namespace Velmora::HTTP {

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

} // namespace Velmora::HTTP
