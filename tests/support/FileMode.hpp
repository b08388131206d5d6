#pragma once

#include <filesystem>
#include <string>

#include <fmt/format.h>

namespace Velmora::TestSupport {

// A file's permission bits as chmod writes them ("0640", "2750"), so a failed
// comparison reads as a mode.
inline std::string octalMode(std::filesystem::perms mode)
{
    return fmt::format("{:04o}", static_cast<unsigned>(mode & std::filesystem::perms::mask));
}

} // namespace Velmora::TestSupport
