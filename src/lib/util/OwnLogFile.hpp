#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>

// A log file a program opens (its log, at start-up and at each rotation, and
// the writer's raw packet logs) must be its own: where another user can write
// into the log folder, a symbolic link or a hard link put under the next log
// name would have the program write its lines into a file it may write, such
// as a cached track map, and a file put there would mix someone else's lines
// into its log.
namespace Velmora::Util {

struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using OwnedFile = std::unique_ptr<std::FILE, CloseFile>;

// Opens `path` for appending, making it when it is missing; nothing in it is
// ever cut. Taken only when the name holds nothing yet or a regular file of
// the process's effective user with no other name: never through a symbolic
// link, and never a file with a hard link beside it. Decided from the file
// that was opened, so nothing put under the name meanwhile is written into.
// Throws std::runtime_error "Refusing to write the log into <path>: <reason>"
// otherwise, leaving nothing open.
OwnedFile openOwnLogFile(const std::filesystem::path& path);

} // namespace Velmora::Util
