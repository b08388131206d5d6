#include "util/OwnRotatingFileSink.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace Velmora::Util {

namespace {

std::size_t sizeOf(std::FILE* file)
{
    struct stat found {};
    return ::fstat(::fileno(file), &found) == 0 ? static_cast<std::size_t>(found.st_size) : 0;
}

} // namespace

OwnRotatingFileSink::OwnRotatingFileSink(std::filesystem::path path, const LogFileLimits& limits)
    : path(std::move(path))
    , limits(limits)
{
    open(false);
}

void OwnRotatingFileSink::sink_it_(const spdlog::details::log_msg& message)
{
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    if (!file) {
        // Refused at the last rotation: what was put under the name may be gone.
        open(false);
    }
    if (size + formatted.size() > limits.maxBytes) {
        std::fflush(file.get());
        size = sizeOf(file.get());
        // A file that takes nothing (a full disk) is not rotated at every line.
        if (size > 0) {
            rotate();
        }
    }
    if (std::fwrite(formatted.data(), 1, formatted.size(), file.get()) != formatted.size()) {
        throw std::runtime_error("Failed writing to the log file " + path.string() + ": " + std::strerror(errno));
    }
    size += formatted.size();
}

void OwnRotatingFileSink::flush_()
{
    if (file) {
        std::fflush(file.get());
    }
}

void OwnRotatingFileSink::open(bool emptied)
{
    file = openOwnLogFile(path);
    if (emptied && ::ftruncate(::fileno(file.get()), 0) != 0) {
        throw std::runtime_error("Cannot empty the log file " + path.string() + ": " + std::strerror(errno));
    }
    size = sizeOf(file.get());
}

void OwnRotatingFileSink::rotate()
{
    file.reset();
    for (std::size_t index = limits.maxFiles; index > 0; --index) {
        const std::filesystem::path source = numbered(index - 1);
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::symlink_status(source, error))) {
            continue;
        }
        std::filesystem::rename(source, numbered(index), error);
        if (error) {
            // Emptied all the same, so the log stays within its bound.
            open(true);
            throw std::runtime_error("Cannot rotate the log: renaming " + source.string() + " to " +
                                     numbered(index).string() + " failed: " + error.message());
        }
    }
    // The name is free after the renames; emptied only when no earlier file is kept.
    open(true);
}

std::filesystem::path OwnRotatingFileSink::numbered(std::size_t index) const
{
    if (index == 0) {
        return path;
    }
    return path.parent_path() / (path.stem().string() + "." + std::to_string(index) + path.extension().string());
}

} // namespace Velmora::Util
