#include "util/OpenBelow.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace Velmora::Util {

namespace {

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

// The names `relative` steps through, or none (and `ec` set) when it is not a
// path below a folder.
std::vector<std::string> stepsOf(const fs::path& relative, std::error_code& ec)
{
    std::vector<std::string> steps;
    if (relative.has_root_path()) {
        ec = std::make_error_code(std::errc::cross_device_link);
        return {};
    }
    for (const fs::path& part : relative) {
        if (part == "..") {
            ec = std::make_error_code(std::errc::cross_device_link);
            return {};
        }
        if (!part.empty() && part != ".") {
            steps.push_back(part.string());
        }
    }
    if (steps.empty()) {
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    return steps;
}

// The kind of file `opened` is, as st_mode's type bits; 0 (with `ec` set) when it cannot be told.
mode_t typeOf(const FileDescriptor& opened, std::error_code& ec)
{
    struct stat status {};
    if (::fstat(opened.get(), &status) != 0) {
        ec = lastError();
        return 0;
    }
    return status.st_mode & S_IFMT;
}

// One step into the folder `name` below `at`, never through a link.
FileDescriptor stepInto(int at, const std::string& name, std::error_code& ec)
{
    FileDescriptor step(::openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!step.valid()) {
        ec = lastError();
        return {};
    }
    const mode_t type = typeOf(step, ec);
    if (type == S_IFLNK) {
        ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    } else if (type != 0 && type != S_IFDIR) {
        ec = std::make_error_code(std::errc::not_a_directory);
    }
    return ec ? FileDescriptor() : std::move(step);
}

// Lets the group list and enter the folder `name` below `at` that was just
// made, when the umask kept that out.
void letGroupEnter(int at, const std::string& name, std::error_code& ec)
{
    FileDescriptor made(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!made.valid() || ::fstat(made.get(), &status) != 0) {
        ec = lastError();
        return;
    }
    constexpr mode_t groupEnters = S_IRGRP | S_IXGRP;
    if ((status.st_mode & groupEnters) == groupEnters) {
        return;
    }
    if (::fchmod(made.get(), (status.st_mode & 07777) | groupEnters) != 0) {
        ec = lastError();
    }
}

} // namespace

FileDescriptor openFolder(const fs::path& folder, std::error_code& ec)
{
    ec.clear();
    FileDescriptor opened(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!opened.valid()) {
        ec = lastError();
    }
    return opened;
}

FileDescriptor openBelow(int folder, const fs::path& relative, int flags, std::error_code& ec)
{
    ec.clear();
    if (stepsOf(relative, ec).empty()) {
        return {};
    }
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    FileDescriptor opened(static_cast<int>(::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how)));
    if (opened.valid()) {
        return opened;
    }
    // ENOSYS: a kernel older than 5.6; EPERM: a container's system-call
    // filter that predates openat2 refuses it so.
    if (errno == ENOSYS || errno == EPERM) {
        return openBelowStepByStep(folder, relative, flags, ec);
    }
    ec = lastError();
    return {};
}

FileDescriptor openBelowStepByStep(int folder, const fs::path& relative, int flags, std::error_code& ec)
{
    ec.clear();
    const std::vector<std::string> steps = stepsOf(relative, ec);
    if (steps.empty()) {
        return {};
    }
    FileDescriptor current;
    int at = folder;
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        current = stepInto(at, steps[i], ec);
        if (!current.valid()) {
            return {};
        }
        at = current.get();
    }
    FileDescriptor opened(::openat(at, steps.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.valid()) {
        ec = lastError();
        // With O_DIRECTORY a link is "not a directory": said as the kernel's way says it.
        struct stat last {};
        if (ec == std::errc::not_a_directory && ::fstatat(at, steps.back().c_str(), &last, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(last.st_mode)) {
            ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        }
        return {};
    }
    // With O_PATH, O_NOFOLLOW opens a link itself instead of failing.
    if ((flags & O_PATH) != 0 && typeOf(opened, ec) == S_IFLNK) {
        ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    }
    return ec ? FileDescriptor() : std::move(opened);
}

FileDescriptor makeFoldersBelow(int folder, const fs::path& relative, std::error_code& ec)
{
    ec.clear();
    FileDescriptor current(::openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current.valid()) {
        ec = lastError();
        return {};
    }
    std::vector<std::string> steps;
    if (!relative.empty()) {
        steps = stepsOf(relative, ec);
        if (ec == std::errc::no_such_file_or_directory) {
            ec.clear(); // only "." steps: the folder itself
        }
        if (ec) {
            return {};
        }
    }
    for (const std::string& step : steps) {
        if (::mkdirat(current.get(), step.c_str(), 0777) == 0) {
            letGroupEnter(current.get(), step, ec);
        } else if (errno != EEXIST) {
            ec = lastError();
        }
        if (ec) {
            return {};
        }
        current = stepInto(current.get(), step, ec);
        if (!current.valid()) {
            return {};
        }
    }
    return current;
}

} // namespace Velmora::Util
