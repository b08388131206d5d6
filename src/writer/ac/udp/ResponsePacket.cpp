#include "ac/udp/ResponsePacket.hpp"

#include <cmath>
#include <sstream>

#include <fmt/format.h>

#include "util/Util.hpp"

namespace Velmora::AC::UDP {

std::string ResponsePacket::narrow(const std::u32string& text)
{
    return Util::utf32ToString(text);
}

std::string ResponsePacket::wholeNumber(float value)
{
    // Formatting the truncated value avoids a float-to-integer conversion,
    // which would be undefined for values outside the integer's range.
    const float whole = std::trunc(value);
    return fmt::format("{:.0f}", whole == 0.0f ? 0.0f : whole);
}

std::string ResponsePacket::coordinates(const Vector3f& v)
{
    std::ostringstream out;
    out << v.x << ", " << v.y << ", " << v.z;
    return out.str();
}

} // namespace Velmora::AC::UDP
