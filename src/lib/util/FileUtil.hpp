#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

// File helpers that need no configuration: plain path components, copies into
// the cache and atomic writes.
namespace Velmora::Util {

class LogRateLimiter;

// A track, layout, car or livery name that would not be one plain path component.
class UnsafePathError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The mode of every file the programs create in the cache: read and write for
// its owner, read for the group (the cache folder's, which its setgid bit
// hands down), whatever the umask and, for a copy, whatever the source's
// mode: the race server's content may be readable by its own group alone,
// and the web server reads the cache through the cache's group.
inline constexpr std::filesystem::perms CACHE_FILE_MODE = std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_write |
                                                          std::filesystem::perms::group_read;

// Creates `folder` and the missing folders above it, as create_directories
// does, and lets the group list and enter each one it created when the umask
// kept it out. The mode is changed only then: the kernel takes the setgid bit
// (which hands the cache's group down) from a folder whose mode a process
// outside its group changes, so under the umask the installed unit sets
// (0027) a new folder keeps it. Folders that exist are left alone. Throws
// std::filesystem::filesystem_error.
void createCacheFolders(const std::filesystem::path& folder);

enum class CacheCopy { COPIED, PRESENT };
// One quiet attempt to copy `source` into the cache folder `cacheFolder` at
// `destination`, a file below it (folders made as needed, see
// createCacheFolders), never replacing anything that is there (PRESENT): a
// link, a FIFO or a folder by that name included. Through a temporary file,
// so no reader sees half a copy. No symbolic link below `cacheFolder` is
// followed, so a link planted in the cache cannot redirect the copy; the
// cache folder itself may be reached through one. Only a regular `source`
// is copied, opened so that nothing else put there blocks. The copy has
// CACHE_FILE_MODE. Throws std::filesystem::filesystem_error on failure,
// leaving no temporary file.
CacheCopy copyIntoCache(const std::filesystem::path& source, const std::filesystem::path& cacheFolder,
                        const std::filesystem::path& destination);

// Copies into the cache, as copyIntoCache does. Never throws for a
// file-system failure. What it did is logged through `lines`, as the same
// files come up again and again (a car's badge at every join): "{} file
// cached to {}" for a copy, else one warning, at once when `source` is no
// file (no retry brings it), after the third failed try otherwise.
void cacheFileForHTTPProcess(const std::filesystem::path& source, const std::filesystem::path& cacheFolder,
                             const std::filesystem::path& destination, LogRateLimiter& lines);
// True when `name` is one plain path component: not ".", "..", and without
// '/', '\\' or NUL. The empty name passes only when `allowEmpty`.
bool isPlainPathComponent(std::string_view name, bool allowEmpty = false);
// Throws UnsafePathError naming `what` unless isPlainPathComponent(name, allowEmpty).
void requirePlainPathComponent(std::string_view what, std::string_view name, bool allowEmpty = false);

// True when `error`, from a file-system call on a path, means that no file is
// there: none by that name, a part of the path that is no folder, a name too
// long to be a file (texts from the race server become names), a link loop.
bool meansNoSuchFile(const std::error_code& error);

// True when the last component of `path` is no longer than a file name may be
// (NAME_MAX bytes): a cache file's name joins two names from the race server,
// each of which may name a folder while together they name no file.
bool fitsFileName(const std::filesystem::path& path);

// `path` made absolute against the working directory and lexically normalised
// ("." and "dir/.." folded, the file system not asked): how every configured
// folder is taken.
std::filesystem::path absoluteNormalPath(const std::filesystem::path& path);

// True when `path` is a regular file (following links); false on any error.
bool isRegularFile(const std::filesystem::path& path);

// Makes sure `folder` (the value of configuration key `key`) exists and a file
// can be written into it, creating it (and its parents) when missing. Throws a
// std::runtime_error naming the key, the folder and the reason otherwise.
void requireWritableFolder(const std::filesystem::path& folder, std::string_view key);

// Writes `content` to a temporary file beside `path` and moves it into place,
// so a reader sees the old file or the whole new one: how the cache's track
// maps and pit-boundary files are written. The file has CACHE_FILE_MODE and
// missing folders are made as createCacheFolders does. Throws on failure.
void writeFileAtomically(const std::filesystem::path& path, std::string_view content);

} // namespace Velmora::Util
