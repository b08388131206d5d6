#pragma once

#include <cstdio>
#include <filesystem>

// The log file a program opens, and opens again at each rotation, must be its
// own: where another user can write into the log folder, a symbolic link put
// under the next log name would have the program append its lines to the
// link's target (a file it may write, such as a cached track map), and a
// file put there would mix someone else's lines into its log.
namespace Velmora::Util {

// Before the open: `path` must name nothing yet, or a regular file of the
// process's effective user, never a symbolic link. Throws std::runtime_error
// naming the path and the reason otherwise.
void requireOwnLogFile(const std::filesystem::path& path);

// After the open: the file opened as `stream` must still be the one at
// `path`, and pass the same test, so a link put there in between is found
// before a line is written. Throws std::runtime_error as above.
void requireOpenedOwnLogFile(const std::filesystem::path& path, std::FILE* stream);

} // namespace Velmora::Util
