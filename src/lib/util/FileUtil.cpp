/*
 * Creates cache folders the group can enter, copies content files into the cache, writes generated
 * files atomically and checks path component names and configured folders. A cache copy goes
 * through copyIntoCache: the cache folder is opened, the folders below it are made through
 * makeFoldersBelow, and an existing entry stops the copy. Otherwise a regular source is written to
 * a uniquely named temporary beside the target, given CACHE_FILE_MODE and hard-linked into place.
 * cacheFileForHTTPProcess wraps that in retries and rate-limited logging, while
 * writeFileAtomically renames a temporary over its target.
 */
#include "util/FileUtil.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <fstream>
#include <system_error>
#include <vector>

#include <spdlog/spdlog.h>

#include "util/FileDescriptor.hpp"
#include "util/LogRateLimiter.hpp"
#include "util/OpenBelow.hpp"

namespace fs = std::filesystem;

namespace Velmora::Util {

namespace {

// How often a copy into the cache is tried before it is given up.
constexpr int CACHE_COPY_TRIES = 3;

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

// A name beside `name` that no other writer (thread or process) picks at the same time.
std::string temporaryName(const fs::path& name)
{
    static std::atomic<unsigned> counter{0};
    // The process id keeps two processes apart and the shared atomic counter two threads, e.g.
    // ".badge.png.tmp-812-0" and then "-1".
    return "." + name.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

fs::path temporarySibling(const fs::path& path)
{
    return path.parent_path() / temporaryName(path.filename());
}

// The content file to copy, opened so that a FIFO or a device put in its
// place can neither block the copy nor be copied: a regular file only.
FileDescriptor openSource(const fs::path& source)
{
    // O_NONBLOCK keeps an open of a FIFO from waiting for a writer; O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    FileDescriptor opened(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    if (!opened.valid() || ::fstat(opened.get(), &status) != 0) {
        throw fs::filesystem_error("cannot open the file", source, lastError());
    }
    // The type is taken from the opened descriptor, so it is that of the file actually read.
    if (!S_ISREG(status.st_mode)) {
        throw fs::filesystem_error("cannot copy the file", source, std::make_error_code(std::errc::not_supported));
    }
    return opened;
}

void copyBytes(int from, int to, const fs::path& source, const fs::path& target)
{
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t read = ::read(from, buffer.data(), buffer.size());
        // A read cut short by a signal is retried.
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read < 0) {
            throw fs::filesystem_error("cannot read the file", source, lastError());
        }
        if (read == 0) {
            return;
        }
        // write may take fewer bytes than asked; the loop continues from where it stopped, and an
        // interrupted write adds nothing and is retried.
        for (ssize_t done = 0; done < read;) {
            const ssize_t written = ::write(to, buffer.data() + done, static_cast<std::size_t>(read - done));
            if (written < 0 && errno != EINTR) {
                throw fs::filesystem_error("cannot write the copy", target, lastError());
            }
            done += written < 0 ? 0 : written;
        }
    }
}

// Writes the copy of `source` as the new file `name` in `folder`, with
// CACHE_FILE_MODE. A name that is taken (a link among them) is never opened.
void writeCopy(const FileDescriptor& source, const fs::path& sourcePath, const FileDescriptor& folder,
               const std::string& name, const fs::path& shownAs)
{
    // O_EXCL fails on any name already there and O_NOFOLLOW refuses a link; the file is readable
    // by its owner only until fchmod.
    FileDescriptor copy(::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 S_IRUSR | S_IWUSR));
    if (!copy.valid()) {
        throw fs::filesystem_error("cannot create the copy", shownAs, lastError());
    }
    copyBytes(source.get(), copy.get(), sourcePath, shownAs);
    // fchmod sets CACHE_FILE_MODE regardless of the umask, and close is checked because it can
    // report a write error too.
    if (::fchmod(copy.get(), static_cast<mode_t>(CACHE_FILE_MODE)) != 0 || ::close(copy.release()) != 0) {
        throw fs::filesystem_error("cannot finish the copy", shownAs, lastError());
    }
}

} // namespace

void createCacheFolders(const fs::path& folder)
{
    constexpr fs::perms groupEnters = fs::perms::group_read | fs::perms::group_exec;
    fs::path made;
    // Walks the components: for /srv/cache/maps it tries /, /srv, /srv/cache and /srv/cache/maps
    // in turn; create_directory returns false for each that exists.
    for (const fs::path& part : folder) {
        made /= part;
        // Only a folder made here: one that exists is the operator's to set.
        if (part.empty() || !fs::create_directory(made)) {
            continue;
        }
        // Group read and execute are added only when missing, so a new folder that already has
        // them keeps its mode untouched.
        if ((fs::status(made).permissions() & groupEnters) != groupEnters) {
            fs::permissions(made, groupEnters, fs::perm_options::add);
        }
    }
}

CacheCopy copyIntoCache(const fs::path& source, const fs::path& cacheFolder, const fs::path& destination)
{
    // With cacheFolder /srv/cache and destination /srv/cache/cars/a/badge.png, relative is
    // cars/a/badge.png, name is badge.png and the folders to make are cars/a.
    const fs::path relative = destination.lexically_relative(cacheFolder);
    const std::string name = relative.filename().string();
    // A file name of ".", ".." or nothing is refused before any folder is made.
    if (!isPlainPathComponent(name)) {
        throw fs::filesystem_error("not a file in the cache folder", destination,
                                   std::make_error_code(std::errc::invalid_argument));
    }
    // The cache folder is the operator's to place, through a link or not;
    // below it no link is followed: the web server serves what is there.
    createCacheFolders(cacheFolder);
    std::error_code error;
    const FileDescriptor cache = openFolder(cacheFolder, error);
    if (error) {
        throw fs::filesystem_error("cannot open the cache folder", cacheFolder, error);
    }
    const FileDescriptor folder = makeFoldersBelow(cache.get(), relative.parent_path(), error);
    if (error) {
        throw fs::filesystem_error("cannot make the folder in the cache", destination.parent_path(), error);
    }
    // Whatever is there (a link or a FIFO too) is never replaced.
    struct stat there {};
    // AT_SYMLINK_NOFOLLOW looks at a link itself, so a dangling link still counts as present.
    if (::fstatat(folder.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
        return CacheCopy::PRESENT;
    }
    // Only ENOENT means the name is free; any other failure to look stops the copy.
    if (errno != ENOENT) {
        throw fs::filesystem_error("cannot look at the copy", destination, lastError());
    }
    const FileDescriptor input = openSource(source);
    // Copy beside the destination, then link it into place: the link fails
    // when another copier got there first, and no reader sees half a file.
    const std::string temporary = temporaryName(name);
    const fs::path shownAs = destination.parent_path() / temporary;
    try {
        writeCopy(input, source, folder, temporary, shownAs);
        // linkat does not replace an existing name: if another copier linked first it fails with
        // EEXIST, which counts as PRESENT.
        const int linked = ::linkat(folder.get(), temporary.c_str(), folder.get(), name.c_str(), 0);
        const std::error_code linkError = linked == 0 ? std::error_code() : lastError();
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        if (linkError == std::errc::file_exists) {
            return CacheCopy::PRESENT;
        }
        if (linkError) {
            throw fs::filesystem_error("cannot move the copy into place", shownAs, destination, linkError);
        }
        return CacheCopy::COPIED;
    } catch (const fs::filesystem_error&) {
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        throw;
    }
}

void cacheFileForHTTPProcess(const fs::path& source, const fs::path& cacheFolder, const fs::path& destination,
                             LogRateLimiter& lines)
{
    std::string failure;
    for (int attempt = 1; attempt <= CACHE_COPY_TRIES; ++attempt) {
        // Checked at every try: a source that is gone logs at once and stops retrying.
        if (!isRegularFile(source)) {
            lines.log("Cannot cache file", spdlog::level::warn, "Cannot cache file {}: there is no such file",
                      source.string());
            return;
        }
        try {
            if (copyIntoCache(source, cacheFolder, destination) == CacheCopy::COPIED) {
                lines.log("File cached", spdlog::level::info, "{} file cached to {}", source.string(),
                          destination.string());
            }
            return;
        } catch (const fs::filesystem_error& e) {
            // Only the last try's message is kept for the final warning.
            failure = e.what();
        }
    }
    lines.log("Cannot cache file", spdlog::level::warn, "Cannot cache file {} ({} tries): {}", source.string(),
              CACHE_COPY_TRIES, failure);
}

bool isPlainPathComponent(std::string_view name, bool allowEmpty)
{
    if (name.empty()) {
        return allowEmpty;
    }
    if (name == "." || name == "..") {
        return false;
    }
    // The view spans three characters so that the NUL is searched for too; a plain literal would
    // end before it.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

void requirePlainPathComponent(std::string_view what, std::string_view name, bool allowEmpty)
{
    if (!isPlainPathComponent(name, allowEmpty)) {
        std::string printable;
        for (char c : name) {
            // A NUL is written as the two characters \0 so the message stays printable.
            printable += c == '\0' ? std::string("\\0") : std::string(1, c);
        }
        throw UnsafePathError("Refusing " + std::string(what) + " name '" + printable +
                              "': it must be one plain folder name");
    }
}

bool meansNoSuchFile(const std::error_code& error)
{
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
           error == std::errc::filename_too_long || error == std::errc::too_many_symbolic_link_levels;
}

bool fitsFileName(const fs::path& path)
{
    // Compares the bytes of the native name, not its characters, against NAME_MAX.
    return path.filename().native().size() <= NAME_MAX;
}

fs::path absoluteNormalPath(const fs::path& path)
{
    fs::path absolute = path;
    if (!absolute.has_root_directory()) {
        // With working directory /srv, "cache/./maps/.." becomes /srv/cache.
        absolute = fs::current_path() / absolute;
    }
    return absolute.lexically_normal();
}

bool isRegularFile(const fs::path& path)
{
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

void requireWritableFolder(const fs::path& folder, std::string_view key)
{
    const auto refuse = [&](const std::string& reason) {
        return std::runtime_error("\"" + std::string(key) + "\" names the folder " + folder.string() +
                                  ", which cannot be used: " + reason + ". Shutting down...");
    };
    std::error_code error;
    if (fs::exists(folder, error) && !fs::is_directory(folder, error)) {
        throw refuse("it is not a folder");
    }
    fs::create_directories(folder, error);
    if (error) {
        throw refuse("it cannot be created (" + error.message() + ")");
    }
    // Permission bits say nothing for root or on a read-only mount: try a write.
    const fs::path probe = temporarySibling(folder / ".velmora-write-test");
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        out << "velmora";
        out.close();
        if (!out) {
            fs::remove(probe, error);
            throw refuse("no file can be written into it");
        }
    }
    fs::remove(probe, error);
}

void writeFileAtomically(const fs::path& path, std::string_view content)
{
    // Missing folders are made with createCacheFolders, so the group can enter the ones created
    // here.
    createCacheFolders(path.parent_path());
    const fs::path temporary = temporarySibling(path);
    const auto giveUp = [&](const char* what, const std::error_code& error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return fs::filesystem_error(what, temporary, path, error);
    };
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw std::runtime_error("Cannot write file: " + temporary.string());
        }
    }
    std::error_code error;
    // replace sets exactly CACHE_FILE_MODE, whatever mode the umask gave the ofstream's file.
    fs::permissions(temporary, CACHE_FILE_MODE, fs::perm_options::replace, error);
    if (error) {
        throw giveUp("cannot set the file's mode", error);
    }
    // rename replaces an existing file in one step, so readers see the old file or the new one.
    fs::rename(temporary, path, error);
    if (error) {
        throw giveUp("cannot move the file into place", error);
    }
}

} // namespace Velmora::Util
