#include "version/Version.hpp"

#include <algorithm>
#include <stdexcept>

namespace Velmora {

const Version Version::CURRENT_VERSION{1, 4, 0};

std::string Version::toString() const
{
    std::string text = std::to_string(major);
    text += '.';
    text += std::to_string(minor);
    if (patch != 0) {
        text += '.';
        text += std::to_string(patch);
    }
    return text;
}

Version Version::fromString(const std::string& text)
{
    if (std::count(text.begin(), text.end(), '.') > 2) {
        throw std::runtime_error("Invalid version string");
    }
    Version version;
    if (text.empty()) {
        return version;
    }
    std::uint8_t* fields[] = {&version.major, &version.minor, &version.patch};
    std::size_t start = 0;
    for (std::uint8_t* field : fields) {
        if (start > text.size()) {
            break;
        }
        std::size_t end = text.find('.', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        *field = static_cast<std::uint8_t>(std::stoi(text.substr(start, end - start)));
        start = end + 1;
    }
    return version;
}

} // namespace Velmora
