/*
 * Sets the soft limit of open files to the hard limit through getrlimit and setrlimit, logging
 * each outcome.
 */
#include "OpenFileLimit.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include <spdlog/spdlog.h>

namespace Velmora::HTTP {

void raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        spdlog::warn("Cannot read the open-file limit: {}", std::strerror(errno));
        return;
    }
    // Already at the hard limit: nothing to raise, only the limit logged.
    if (limit.rlim_cur == limit.rlim_max) {
        spdlog::info("Open-file limit: {}", limit.rlim_cur);
        return;
    }
    // Kept because rlim_cur is overwritten before the log lines need the old value.
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        spdlog::warn("Cannot raise the open-file limit from {} to {}: {}", before, limit.rlim_max,
                     std::strerror(errno));
        return;
    }
    spdlog::info("Open-file limit raised from {} to {}", before, limit.rlim_cur);
}

} // namespace Velmora::HTTP
