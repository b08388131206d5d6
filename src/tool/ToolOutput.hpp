#pragma once

#include <chrono>
#include <string_view>

namespace Velmora {

// The rule the track tool draws between layouts and around its closing list.
inline constexpr std::string_view SEPARATOR_LINE = "================================================";

// Wall-clock time since construction, for the tool's progress lines.
class Stopwatch {
public:
    double seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

} // namespace Velmora
