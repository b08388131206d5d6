#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>

#include "FileIdentity.hpp"
#include "FileLookup.hpp"

namespace Velmora::HTTP {

// A served file as it was when opened, shared by every answer that sends it:
// a small file's bytes in memory (no descriptor held), or a larger file's
// open descriptor, read at explicit offsets (pread, sendfile) so any number of
// answers send it at once. Immutable once built.
class OpenedFile {
public:
    OpenedFile(FileIdentity identity, std::string bytes);
    OpenedFile(FileIdentity identity, int descriptor);
    ~OpenedFile();
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    const FileIdentity& identity() const { return fileIdentity; }
    std::uint64_t size() const { return fileIdentity.size; }
    // The whole file when it is held in memory.
    bool inMemory() const { return descriptor < 0; }
    const std::string& bytes() const { return content; }
    // The open file when it is not held in memory; -1 otherwise.
    int fileDescriptor() const { return descriptor; }
    // Last-Modified, formatted once.
    const std::string& lastModified() const { return lastModifiedText; }

private:
    FileIdentity fileIdentity;
    std::string content;
    int descriptor = -1;
    std::string lastModifiedText;
};

// The static files the web server answers with, kept open (or in memory)
// while they are unchanged, so a repeated request costs one stat instead of
// open, fstat, read and close. Every look-up stats the path and compares
// device, inode, size and the modification and change times with the kept
// file, so a file replaced or written is served fresh at once, and a removed
// one is answered as missing. A file changed moments ago is not kept (see
// Limits::settleTime), so a write the file times cannot show is never hidden.
//
// Bounded: at most `maxFiles` files, of which at most `maxOpenFiles` hold a
// descriptor, and `maxMemoryBytes` of file bytes in memory; the least
// recently used go first. Files up to `memoryFileBytes` are held in memory.
//
// Threads: any thread. One mutex guards the index and is held only to find,
// insert or drop an entry, never across a system call; the files themselves
// are immutable and shared by pointer.
class FileCache {
public:
    struct Limits {
        std::size_t maxFiles = 1024;
        std::size_t maxOpenFiles = 64;
        std::size_t maxMemoryBytes = 32 * 1024 * 1024;
        std::size_t memoryFileBytes = 64 * 1024;
        // A file changed less than this long before it was opened is served
        // but not kept: file times are only as fine as the kernel's clock
        // tick, so a second write within that tick, of the same size, would
        // leave the identity unchanged.
        std::chrono::milliseconds settleTime{2000};
    };

    FileCache() : FileCache(Limits{}) {}
    explicit FileCache(Limits limits);

    // Before the cache's first use (not while other threads use it): other limits.
    void setLimits(const Limits& newLimits) { limits = newLimits; }

    // The file at `path` whose stat gave `identity`: the kept one when it is
    // still that file, else opened as `lookup` opens it (and kept). Sets `ec`
    // when it cannot be opened or read, or is no regular file once opened
    // (FileLookup::Refusal).
    std::shared_ptr<const OpenedFile> open(const std::filesystem::path& path, const FileIdentity& identity,
                                           std::error_code& ec);
    // The same; `kept` tells whether the cache took the file it returns in
    // (a limit may drop it again at once, which drops() then shows).
    std::shared_ptr<const OpenedFile> open(const std::filesystem::path& path, const FileIdentity& identity,
                                           std::error_code& ec, bool& kept, const FileLookup& lookup = {});

    // How many files the cache has dropped so far (changed, removed or over a
    // limit): whoever keeps files it handed out can tell when to let go. Read
    // without the lock.
    std::uint64_t drops() const { return dropped.load(std::memory_order_acquire); }

    std::size_t files() const;
    std::size_t openFiles() const;
    std::size_t memoryBytes() const;

private:
    struct Entry {
        std::string path;
        std::shared_ptr<const OpenedFile> file;
    };
    using Order = std::list<Entry>;

    std::shared_ptr<const OpenedFile> load(const FileLookup& lookup, const std::filesystem::path& path,
                                           std::error_code& ec) const;
    bool settled(const FileIdentity& identity) const;
    void keep(const std::string& path, std::shared_ptr<const OpenedFile> file);
    void dropLocked(Order::iterator entry);
    void trimLocked();

    Limits limits;
    mutable std::mutex mutex;
    // Most recently used first.
    Order order;
    std::unordered_map<std::string, Order::iterator> index;
    std::size_t heldOpen = 0;
    std::size_t heldBytes = 0;
    std::atomic<std::uint64_t> dropped{0};
};

} // namespace Velmora::HTTP
