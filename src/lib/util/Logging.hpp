#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace Velmora::Util {

// The bound of the log on disk: the file is rotated when it would grow past
// `maxBytes` (<name>.log becomes <name>.1.log, and so on), and at most
// `maxFiles` earlier files are kept beside it.
struct LogFileLimits {
    std::size_t maxBytes = std::size_t{100} * 1024 * 1024;
    std::size_t maxFiles = 5;
};

// Makes the process-wide logger the program's own, once, at start-up and
// before other threads exist. `target` "file" writes
// logs/<name>-<UTC %F-%H-%M>.log under the working directory (appending,
// flushed every 3 s, rotated within `limits`) and prints its path on
// standard output; "console" keeps
// the coloured standard-output logger. `level` is a logging-library level name
// ("warn" and "err" included); any other text is reported on standard output
// and in the log, naming the valid levels, and "info" is used. Every message
// is written as one line, made valid UTF-8 with its control characters
// escaped (Util::toLogSafeText). Throws
// std::runtime_error for any other target, before anything is changed.
void setupLogging(const std::string& target, const std::string& level, const std::string& name,
                  const LogFileLimits& limits = {});

// "YYYY-MM-DD-HH-MM": the UTC minute of `time`, as log file names carry it.
std::string utcMinuteStamp(std::chrono::system_clock::time_point time);

} // namespace Velmora::Util
