/*
 * Looks up and opens the files of an answer: by plain path with links followed, or, for a lookup
 * made by below, only under its folder through Util::openBelow. Both examine and open end in the
 * same test on what was reached, stat or fstat showing a regular file, and report anything else as
 * a Refusal from this file's own error category. openBelow checks the prefix, opens the folder,
 * then opens the rest relative to it. nothingThere and nothingToServe sort the resulting codes for
 * callers.
 */
#include "FileLookup.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "util/FileUtil.hpp"
#include "util/OpenBelow.hpp"

namespace Velmora::HTTP {

namespace {

// Read only, never waiting for a writer (a FIFO) and never taking a terminal.
constexpr int READ_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Gives Refusal codes a category of their own, so nothingToServe can tell them from the system's
// errors by category alone; a value outside the enum reads "refused".
class RefusalCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "file lookup"; }
    std::string message(int value) const override
    {
        switch (static_cast<FileLookup::Refusal>(value)) {
        case FileLookup::Refusal::NOT_REGULAR_FILE: return "it is not a regular file";
        case FileLookup::Refusal::LINK_BELOW_FOLDER: return "it is a symbolic link, which is not followed there";
        }
        return "refused";
    }
};

// Reads errno as it stands, so it must follow the failing call before anything else can set it.
std::error_code lastError()
{
    return {errno, std::generic_category()};
}

// The identity of what `descriptor` opened when it is a regular file.
std::optional<FileIdentity> regularFile(int descriptor, std::error_code& ec)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        ec = lastError();
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        ec = FileLookup::Refusal::NOT_REGULAR_FILE;
        return std::nullopt;
    }
    return FileIdentity::of(status);
}

// Pairs the descriptor with its identity only for a regular file; otherwise the descriptor is
// dropped here, with ec set by regularFile.
std::optional<FileLookup::Opened> checked(Util::FileDescriptor descriptor, std::error_code& ec)
{
    std::optional<FileIdentity> identity = regularFile(descriptor.get(), ec);
    if (!identity) {
        return std::nullopt;
    }
    return FileLookup::Opened{std::move(descriptor), *identity};
}

} // namespace

const std::error_category& FileLookup::refusals()
{
    // One category object for the program, built on first use; categories compare by address, so
    // every Refusal code names this same object.
    static const RefusalCategory category;
    return category;
}

std::error_code make_error_code(FileLookup::Refusal refusal)
{
    return {static_cast<int>(refusal), FileLookup::refusals()};
}

FileLookup FileLookup::below(std::filesystem::path folder)
{
    // Appends '/' unless present: "/srv/cache" and "/srv/cache/" both give "/srv/cache/", so the
    // prefix test in openBelow cannot take "/srv/cachex/a" as below it. An empty path becomes "/",
    // never the empty link-following form.
    std::string text = std::move(folder).native();
    if (text.empty() || text.back() != '/') {
        text += '/';
    }
    return FileLookup(std::move(text));
}

std::optional<FileIdentity> FileLookup::examine(const char* path, std::error_code& why) const
{
    why.clear();
    if (!folder.empty()) {
        // O_PATH opens nothing for reading: a FIFO or device there is only looked at.
        std::optional<Opened> found = openBelow(path, O_PATH, why);
        return found ? std::optional<FileIdentity>(found->identity) : std::nullopt;
    }
    // stat follows links and only looks, opening nothing, so a FIFO at the path cannot block here.
    struct stat status {};
    if (::stat(path, &status) != 0) {
        why = lastError();
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        why = Refusal::NOT_REGULAR_FILE;
        return std::nullopt;
    }
    return FileIdentity::of(status);
}

std::optional<FileLookup::Opened> FileLookup::open(const std::filesystem::path& path, std::error_code& ec) const
{
    ec.clear();
    if (!folder.empty()) {
        return openBelow(path.c_str(), READ_FLAGS, ec);
    }
    Util::FileDescriptor opened(::open(path.c_str(), READ_FLAGS));
    if (!opened.valid()) {
        ec = lastError();
        return std::nullopt;
    }
    // A regular file ignores O_NONBLOCK: it is read as it would be without.
    return checked(std::move(opened), ec);
}

std::optional<FileLookup::Opened> FileLookup::openBelow(const char* path, int flags, std::error_code& ec) const
{
    const std::string_view text(path);
    // A path not starting with the folder text is refused before any system call: with folder
    // "/srv/cache/", "/srv/other/a" fails with the cross-device-link error.
    if (!text.starts_with(folder)) {
        ec = std::make_error_code(std::errc::cross_device_link);
        return std::nullopt;
    }
    // The folder itself is opened by its full path on every call; only the steps after it go
    // through Util::openBelow.
    const Util::FileDescriptor top = Util::openFolder(folder, ec);
    if (ec) {
        return std::nullopt;
    }
    // The rest of the path, "img/a.png" for "/srv/cache/img/a.png", is opened relative to the
    // folder's descriptor with the caller's flags.
    Util::FileDescriptor opened = Util::openBelow(top.get(), text.substr(folder.size()), flags, ec);
    // A link loop reported while opening below the folder becomes LINK_BELOW_FOLDER, a Refusal, so
    // callers see it as a refused path rather than the system's error.
    if (ec == std::errc::too_many_symbolic_link_levels) {
        ec = Refusal::LINK_BELOW_FOLDER;
    }
    if (ec) {
        return std::nullopt;
    }
    return checked(std::move(opened), ec);
}

bool FileLookup::nothingThere(const std::error_code& why)
{
    // A name too long counts as nothing there, since no file can have it.
    return why == std::errc::no_such_file_or_directory || why == std::errc::filename_too_long;
}

bool FileLookup::nothingToServe(const std::error_code& why)
{
    // Any Refusal matches by its category, LINK_BELOW_FOLDER as well as NOT_REGULAR_FILE.
    return Util::meansNoSuchFile(why) || why.category() == refusals();
}

} // namespace Velmora::HTTP
