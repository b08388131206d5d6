/*
 * Builds a file's identity from a stat result and compares two identities field by field, times to
 * the nanosecond, so any change of device, inode, size, modification or change time makes them
 * unequal.
 */
#include "FileIdentity.hpp"

namespace Velmora::HTTP {

namespace {

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

FileIdentity FileIdentity::of(const struct stat& status)
{
    FileIdentity identity;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = static_cast<std::uint64_t>(status.st_size);
    identity.modified = status.st_mtim;
    identity.changed = status.st_ctim;
    return identity;
}

bool FileIdentity::operator==(const FileIdentity& other) const
{
    return device == other.device && inode == other.inode && size == other.size &&
           sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

std::chrono::sys_seconds FileIdentity::modifiedSeconds() const
{
    // The nanoseconds are dropped, as an HTTP date carries whole seconds.
    return std::chrono::sys_seconds(std::chrono::seconds(modified.tv_sec));
}

} // namespace Velmora::HTTP
