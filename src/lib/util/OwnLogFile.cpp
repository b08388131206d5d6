#include "util/OwnLogFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Velmora::Util {

namespace {

// Never through a link at the name; not held up by a FIFO put there (it
// would block the open until someone reads it).
constexpr int OPEN_FLAGS = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// The umask decides, as for any file the program writes.
constexpr mode_t NEW_FILE_MODE = 0666;

// Why the open itself was refused, by its error.
struct OpenRefusal {
    int error;
    const char* reason;
};

constexpr OpenRefusal OPEN_REFUSALS[] = {
    {ELOOP, "it is a symbolic link"},
    {EISDIR, "it is not a regular file"},
    {ENXIO, "it is not a regular file"}, // a FIFO nobody reads, a socket
};

// What makes the opened file not the program's own, in the order they are
// looked at.
struct Refusal {
    bool (*applies)(const struct stat& opened);
    const char* reason;
};

constexpr Refusal REFUSALS[] = {
    {[](const struct stat& opened) { return !S_ISREG(opened.st_mode); }, "it is not a regular file"},
    {[](const struct stat& opened) { return opened.st_uid != ::geteuid(); }, "it belongs to another user"},
    {[](const struct stat& opened) { return opened.st_nlink > 1; }, "it has more than one name (a hard link)"},
};

std::runtime_error refuse(const std::filesystem::path& path, const std::string& reason)
{
    return std::runtime_error("Refusing to write the log into " + path.string() + ": " + reason);
}

std::string openFailure(int error)
{
    for (const OpenRefusal& refusal : OPEN_REFUSALS) {
        if (refusal.error == error) {
            return refusal.reason;
        }
    }
    return std::strerror(error);
}

// Why the opened file is not the program's own; empty when it is.
std::string refusalOf(int descriptor)
{
    struct stat opened {};
    if (::fstat(descriptor, &opened) != 0) {
        return std::strerror(errno);
    }
    for (const Refusal& refusal : REFUSALS) {
        if (refusal.applies(opened)) {
            return refusal.reason;
        }
    }
    return "";
}

// Writes wait again, as a log's writes always do; an empty text when done.
std::string blockingAgain(int descriptor)
{
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return std::strerror(errno);
    }
    return "";
}

} // namespace

OwnedFile openOwnLogFile(const std::filesystem::path& path)
{
    const int descriptor = ::open(path.c_str(), OPEN_FLAGS, NEW_FILE_MODE);
    if (descriptor < 0) {
        throw refuse(path, openFailure(errno));
    }
    std::string refusal = refusalOf(descriptor);
    if (refusal.empty()) {
        refusal = blockingAgain(descriptor);
    }
    std::FILE* file = refusal.empty() ? ::fdopen(descriptor, "a") : nullptr;
    if (file == nullptr) {
        const std::string reason = refusal.empty() ? std::strerror(errno) : refusal;
        ::close(descriptor);
        throw refuse(path, reason);
    }
    return OwnedFile(file);
}

} // namespace Velmora::Util
