#include "util/FileUtil.hpp"

#include <atomic>
#include <climits>
#include <fstream>
#include <system_error>

#include <spdlog/spdlog.h>
#include <unistd.h>

#include "util/LogRateLimiter.hpp"

namespace fs = std::filesystem;

namespace Velmora::Util {

namespace {

// How often a copy into the cache is tried before it is given up.
constexpr int CACHE_COPY_TRIES = 3;

// A name beside `path` that no other writer (thread or process) picks at the same time.
fs::path temporarySibling(const fs::path& path)
{
    static std::atomic<unsigned> counter{0};
    return path.parent_path() /
           ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
}

} // namespace

void createCacheFolders(const fs::path& folder)
{
    constexpr fs::perms groupEnters = fs::perms::group_read | fs::perms::group_exec;
    fs::path made;
    for (const fs::path& part : folder) {
        made /= part;
        // Only a folder made here: one that exists is the operator's to set.
        if (part.empty() || !fs::create_directory(made)) {
            continue;
        }
        if ((fs::status(made).permissions() & groupEnters) != groupEnters) {
            fs::permissions(made, groupEnters, fs::perm_options::add);
        }
    }
}

CacheCopy copyIntoCache(const fs::path& source, const fs::path& destination)
{
    createCacheFolders(destination.parent_path());
    if (fs::exists(destination)) {
        return CacheCopy::PRESENT;
    }
    // Copy beside the destination, then link it into place: the link fails
    // when another copier got there first, and no reader sees half a file.
    const fs::path temporary = temporarySibling(destination);
    try {
        fs::copy_file(source, temporary);
        fs::permissions(temporary, CACHE_FILE_MODE, fs::perm_options::replace);
        std::error_code linkError;
        fs::create_hard_link(temporary, destination, linkError);
        fs::remove(temporary);
        if (linkError == std::errc::file_exists) {
            return CacheCopy::PRESENT;
        }
        if (linkError) {
            throw fs::filesystem_error("cannot move the copy into place", temporary, destination, linkError);
        }
        return CacheCopy::COPIED;
    } catch (const fs::filesystem_error&) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
}

void cacheFileForHTTPProcess(const fs::path& source, const fs::path& destination, LogRateLimiter& lines)
{
    std::string failure;
    for (int attempt = 1; attempt <= CACHE_COPY_TRIES; ++attempt) {
        if (!isRegularFile(source)) {
            lines.log("Cannot cache file", spdlog::level::warn, "Cannot cache file {}: there is no such file",
                      source.string());
            return;
        }
        try {
            if (copyIntoCache(source, destination) == CacheCopy::COPIED) {
                lines.log("File cached", spdlog::level::info, "{} file cached to {}", source.string(),
                          destination.string());
            }
            return;
        } catch (const fs::filesystem_error& e) {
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
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

void requirePlainPathComponent(std::string_view what, std::string_view name, bool allowEmpty)
{
    if (!isPlainPathComponent(name, allowEmpty)) {
        std::string printable;
        for (char c : name) {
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
    return path.filename().native().size() <= NAME_MAX;
}

fs::path absoluteNormalPath(const fs::path& path)
{
    fs::path absolute = path;
    if (!absolute.has_root_directory()) {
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
    fs::permissions(temporary, CACHE_FILE_MODE, fs::perm_options::replace, error);
    if (error) {
        throw giveUp("cannot set the file's mode", error);
    }
    fs::rename(temporary, path, error);
    if (error) {
        throw giveUp("cannot move the file into place", error);
    }
}

} // namespace Velmora::Util
