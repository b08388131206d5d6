#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

namespace Velmora::Util {

// The bound of the log on disk: the file is rotated when it would grow past
// `maxBytes` (<name>.log becomes <name>.1.log, and so on), and at most
// `maxFiles` earlier files are kept beside it.
struct LogFileLimits {
    std::size_t maxBytes = std::size_t{100} * 1024 * 1024;
    std::size_t maxFiles = 5;
};

// The log folder when nothing else is said: logs in the working directory.
inline constexpr const char* DEFAULT_LOG_FOLDER = "logs";
// The environment variable in which systemd names the folder a unit's
// LogsDirectory= gives the program: one it alone writes.
inline constexpr const char* LOGS_DIRECTORY_VARIABLE = "LOGS_DIRECTORY";

// The folder the program's log files go to, from the value of
// LOGS_DIRECTORY (null when it is not set): the first folder it names
// (systemd separates several with ':'), else DEFAULT_LOG_FOLDER.
std::filesystem::path logFolder(const char* logsDirectory);

// Makes the process-wide logger the program's own, once, at start-up and
// before other threads exist. `target` "file" writes
// <folder>/<name>-<UTC %F-%H-%M>.log (a relative folder is taken from the
// working directory, and made, one level, when missing: a folder that cannot
// be made throws std::runtime_error naming it and what to choose instead),
// appending, flushed every 3 s, rotated within `limits`, and prints its path
// on standard output;
// the file, at every open, must be none yet or a regular file of the
// program's own, never a link, symbolic or hard (see OwnLogFile.hpp).
// "console" keeps the coloured standard-output logger. `level` is a logging-library level name
// ("warn" and "err" included); any other text is reported on standard output
// and in the log, naming the valid levels, and "info" is used. Every message
// is written as one line, made valid UTF-8 with its control characters
// escaped (Util::toLogSafeText). Throws std::runtime_error for any other
// target, before anything is changed.
void setupLogging(const std::string& target, const std::string& level, const std::string& name,
                  const LogFileLimits& limits = {},
                  const std::filesystem::path& folder = DEFAULT_LOG_FOLDER);

// "YYYY-MM-DD-HH-MM": the UTC minute of `time`, as log file names carry it.
std::string utcMinuteStamp(std::chrono::system_clock::time_point time);

} // namespace Velmora::Util
