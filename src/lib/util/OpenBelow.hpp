#pragma once

#include <filesystem>
#include <system_error>

#include "util/FileDescriptor.hpp"

// Opening files inside a folder that another account writes into (the cache:
// the writer fills it, the web server serves it). No symbolic link is followed
// at any step below the folder, so a link planted there cannot make a program
// open, and hand out, a file of its own account that the link's owner may not
// read. The folder itself is reached as configured, links followed: where it
// lies is the operator's choice.
namespace Velmora::Util {

// Opens `folder` (links followed) to open files below it; sets `ec` on failure.
FileDescriptor openFolder(const std::filesystem::path& folder, std::error_code& ec);

// Opens `relative` below the open folder `folder` with open(2)'s `flags`
// (O_CLOEXEC added; nothing is created). A symbolic link at any step, the
// last one included, fails with ELOOP, with O_PATH too; a step that is no
// folder with ENOTDIR; a path that is empty ENOENT, one that is absolute or
// holds "..", EXDEV. Resolved by the kernel in one call (openat2), or step by
// step where the kernel lacks it.
FileDescriptor openBelow(int folder, const std::filesystem::path& relative, int flags, std::error_code& ec);
// The same, one step at a time with O_NOFOLLOW: openBelow's way on kernels
// without openat2.
FileDescriptor openBelowStepByStep(int folder, const std::filesystem::path& relative, int flags,
                                   std::error_code& ec);

// The folder `relative` below the open folder `folder`, opened as a place to
// open, make and link files in (O_PATH); each missing folder on the way is
// made, and lets the group list and enter it when the umask kept it out (as
// createCacheFolders does). The same refusals as openBelow; an empty
// `relative` is `folder` itself.
FileDescriptor makeFoldersBelow(int folder, const std::filesystem::path& relative, std::error_code& ec);

} // namespace Velmora::Util
