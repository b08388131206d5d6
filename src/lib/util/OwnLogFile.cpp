#include "util/OwnLogFile.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Velmora::Util {

namespace {

// What makes a file at a log file's name not the program's own, in the order
// they are looked at.
struct Refusal {
    bool (*applies)(const struct stat& found);
    const char* reason;
};

constexpr Refusal REFUSALS[] = {
    {[](const struct stat& found) { return S_ISLNK(found.st_mode); }, "it is a symbolic link"},
    {[](const struct stat& found) { return !S_ISREG(found.st_mode); }, "it is not a regular file"},
    {[](const struct stat& found) { return found.st_uid != ::geteuid(); }, "it belongs to another user"},
};

std::runtime_error refuse(const std::filesystem::path& path, const std::string& reason)
{
    return std::runtime_error("Refusing to write the log into " + path.string() + ": " + reason);
}

void requireOwn(const std::filesystem::path& path, const struct stat& found)
{
    for (const Refusal& refusal : REFUSALS) {
        if (refusal.applies(found)) {
            throw refuse(path, refusal.reason);
        }
    }
}

} // namespace

void requireOwnLogFile(const std::filesystem::path& path)
{
    struct stat found {};
    if (::lstat(path.c_str(), &found) == 0) {
        requireOwn(path, found);
    } else if (errno != ENOENT) {
        throw refuse(path, std::strerror(errno));
    }
}

void requireOpenedOwnLogFile(const std::filesystem::path& path, std::FILE* stream)
{
    struct stat opened {};
    struct stat found {};
    if (::fstat(::fileno(stream), &opened) != 0 || ::lstat(path.c_str(), &found) != 0) {
        throw refuse(path, std::strerror(errno));
    }
    requireOwn(path, found);
    if (opened.st_dev != found.st_dev || opened.st_ino != found.st_ino) {
        throw refuse(path, "another file took its place while it was opened");
    }
}

} // namespace Velmora::Util
