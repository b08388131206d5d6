#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "FileIdentity.hpp"
#include "util/FileDescriptor.hpp"

namespace Velmora::HTTP {

// How the files of an answer are looked up and opened. The document root and
// the content folders are looked up as they are, links followed: operators
// link folders into them. The cache is another account's folder (the
// writer's), so below it no link is followed at any step (Util::openBelow),
// and a link planted there cannot have the web server hand out a file of its
// own account, its settings or its TLS key. Either way only a regular file is
// served: it is judged by the file that was opened, never by a look at the
// path before, and opened so that whatever else is put in its place (a FIFO,
// a device) cannot block the thread.
//
// Threads: any; a plain value.
class FileLookup {
public:
    // Why a file that is there is not served, beside the system's own errors.
    enum class Refusal { NOT_REGULAR_FILE = 1, LINK_BELOW_FOLDER };
    static const std::error_category& refusals();

    struct Opened {
        Util::FileDescriptor descriptor;
        FileIdentity identity;
    };

    // Links followed.
    FileLookup() = default;
    // Paths below `folder`, reached through no link below it.
    static FileLookup below(std::filesystem::path folder);

    // The identity of the regular file at `path`, looked at without opening
    // it for reading; none otherwise, `why` saying what is there instead:
    // nothing (nothingThere), something other than a regular file (a
    // Refusal), or the system's error. Never throws.
    std::optional<FileIdentity> examine(const char* path, std::error_code& why) const;
    // The regular file at `path`, opened for reading without blocking; none
    // with `ec` set otherwise, as examine says.
    std::optional<Opened> open(const std::filesystem::path& path, std::error_code& ec) const;

    // True when `why` says that no file is there: none by that name (or a
    // name too long to be one).
    static bool nothingThere(const std::error_code& why);
    // True when `why` means that the path names no file that can be served,
    // as a missing one does: nothing there, a step that is no folder, a link
    // loop, or a Refusal. Any other error is the system's to report.
    static bool nothingToServe(const std::error_code& why);

private:
    explicit FileLookup(std::string folder) : folder(std::move(folder)) {}

    std::optional<Opened> openBelow(const char* path, int flags, std::error_code& ec) const;

    // Empty: links followed. Else the folder's path ending in '/'.
    std::string folder;
};

std::error_code make_error_code(FileLookup::Refusal refusal);

} // namespace Velmora::HTTP

template <>
struct std::is_error_code_enum<Velmora::HTTP::FileLookup::Refusal> : std::true_type {};
