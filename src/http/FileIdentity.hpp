#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>

namespace Velmora::HTTP {

// What one stat tells of a regular file: enough to see that it changed
// (replaced, written, truncated) since it was opened.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileIdentity of(const struct stat& status);

    bool operator==(const FileIdentity& other) const;
    std::chrono::sys_seconds modifiedSeconds() const;
};

} // namespace Velmora::HTTP
