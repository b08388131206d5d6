#include "version/Version.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "util/Util.hpp"

namespace Velmora {

std::string Version::toString() const
{
    std::string text = std::to_string(major) + "." + std::to_string(minor);
    if (patch != 0) {
        text += "." + std::to_string(patch);
    }
    return text;
}

Version Version::fromString(const std::string& text)
{
    if (std::count(text.begin(), text.end(), '.') > 2) {
        throw std::runtime_error("Invalid version string");
    }
    if (text.empty()) {
        return {};
    }
    const std::vector<std::string> pieces = Util::stringSplit(text, '.');
    std::uint8_t numbers[3] = {0, 0, 0};
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // std::stoi accepts leading blanks and a sign and stops at the first non-digit;
        // only the low byte is kept, as the fields are one byte each.
        numbers[i] = static_cast<std::uint8_t>(static_cast<unsigned>(std::stoi(pieces[i])) & 0xFFu);
    }
    return Version(numbers[0], numbers[1], numbers[2]);
}

} // namespace Velmora
