/*
 * Keeps opened files by path in a list ordered most recently used first, with a hash index from
 * path to list position, and counts the descriptors and in-memory bytes held. open looks under the
 * lock for an entry whose identity equals the caller's stat; a hit moves it to the front, and a
 * mismatch drops it and loads the file again outside the lock. A loaded file is kept only once its
 * times are older than the settle time, and each insertion trims the list back under the limits.
 * Each drop bumps an atomic counter read without the lock.
 */
#include "FileCache.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <iterator>
#include <utility>

#include "HttpDate.hpp"

namespace Velmora::HTTP {

namespace {

std::error_code lastError()
{
    // Must run right after the failing call, before anything else can overwrite errno.
    return {errno, std::generic_category()};
}

// Reads the whole file from its start; fewer bytes when it shrank meanwhile.
bool readWhole(int descriptor, std::string& bytes, std::error_code& ec)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // pread reads at an explicit offset, leaving the descriptor's position alone; the loop
        // stops at the size asked for, so bytes appended since the stat are not read.
        const ssize_t read = ::pread(descriptor, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read < 0) {
            ec = lastError();
            return false;
        }
        // End of file before the expected size means the file shrank; the bytes read so far are
        // kept.
        if (read == 0) {
            break;
        }
        done += static_cast<std::size_t>(read);
    }
    bytes.resize(done);
    return true;
}

} // namespace

OpenedFile::OpenedFile(FileIdentity identity, std::string bytes)
    : fileIdentity(identity), content(std::move(bytes)), lastModifiedText(formatHttpDate(identity.modifiedSeconds()))
{
    // The size then reports the bytes actually held, which can be fewer than the stat gave.
    fileIdentity.size = content.size();
}

OpenedFile::OpenedFile(FileIdentity identity, int descriptor)
    : fileIdentity(identity), descriptor(descriptor), lastModifiedText(formatHttpDate(identity.modifiedSeconds()))
{
}

OpenedFile::~OpenedFile()
{
    if (descriptor >= 0) {
        ::close(descriptor);
    }
}

FileCache::FileCache(Limits limits) : limits(limits) {}

std::shared_ptr<const OpenedFile> FileCache::open(const std::filesystem::path& path, const FileIdentity& identity,
                                                  std::error_code& ec)
{
    bool kept = false;
    return open(path, identity, ec, kept);
}

std::shared_ptr<const OpenedFile> FileCache::open(const std::filesystem::path& path, const FileIdentity& identity,
                                                  std::error_code& ec, bool& kept, const FileLookup& lookup)
{
    ec.clear();
    kept = false;
    {
        const std::lock_guard lock(mutex);
        if (const auto found = index.find(path.native()); found != index.end()) {
            const Order::iterator entry = found->second;
            // A kept file is reused only when the caller's fresh stat matches it field for field;
            // otherwise the stale entry is dropped.
            if (entry->file->identity() == identity) {
                order.splice(order.begin(), order, entry);
                kept = true;
                return entry->file;
            }
            dropLocked(entry);
        }
    }
    // Loading runs without the lock, so opening and reading never block other look-ups; two
    // threads missing at once may both load, and keep lets the later one win.
    std::shared_ptr<const OpenedFile> file = load(lookup, path, ec);
    if (file && settled(file->identity())) {
        keep(path.native(), file);
        kept = true;
    }
    return file;
}

std::shared_ptr<const OpenedFile> FileCache::load(const FileLookup& lookup, const std::filesystem::path& path,
                                                  std::error_code& ec) const
{
    // The identity kept is the opened file's own, so a change between the
    // caller's stat and this open is seen at the next look-up.
    std::optional<FileLookup::Opened> opened = lookup.open(path, ec);
    if (!opened) {
        return nullptr;
    }
    const FileIdentity& identity = opened->identity;
    // Larger files hand their descriptor to the OpenedFile, which closes it when the last holder
    // lets go: with the default 64 KiB limit a 100 KiB file stays open, a 10 KiB one is read into
    // memory.
    if (identity.size > limits.memoryFileBytes) {
        return std::make_shared<const OpenedFile>(identity, opened->descriptor.release());
    }
    std::string bytes(identity.size, '\0');
    if (!readWhole(opened->descriptor.get(), bytes, ec)) {
        return nullptr;
    }
    return std::make_shared<const OpenedFile>(identity, std::move(bytes));
}

bool FileCache::settled(const FileIdentity& identity) const
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto nanoseconds = [](const timespec& time) {
        return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
    };
    // The later of modification and change time counts: with 2000 ms to settle, a file changed at
    // 10.5 s and opened at 12.0 s is 1.5 s old and not kept.
    const auto latest = std::max(nanoseconds(identity.modified), nanoseconds(identity.changed));
    return nanoseconds(now) - latest >= limits.settleTime;
}

void FileCache::keep(const std::string& path, std::shared_ptr<const OpenedFile> file)
{
    const std::lock_guard lock(mutex);
    if (const auto found = index.find(path); found != index.end()) {
        dropLocked(found->second); // another thread opened it meanwhile: the newer open wins
    }
    heldOpen += file->inMemory() ? 0 : 1;
    heldBytes += file->inMemory() ? file->size() : 0;
    order.push_front(Entry{path, std::move(file)});
    index.emplace(path, order.begin());
    trimLocked();
}

void FileCache::dropLocked(Order::iterator entry)
{
    // Answers still sending the file keep it (and its descriptor) alive.
    heldOpen -= entry->file->inMemory() ? 0 : 1;
    heldBytes -= entry->file->inMemory() ? entry->file->size() : 0;
    index.erase(entry->path);
    order.erase(entry);
    dropped.fetch_add(1, std::memory_order_release);
}

void FileCache::trimLocked()
{
    const auto over = [this] {
        return order.size() > limits.maxFiles || heldOpen > limits.maxOpenFiles || heldBytes > limits.maxMemoryBytes;
    };
    // Walks from the least recently used, dropping only what brings a limit down.
    auto next = order.end();
    while (next != order.begin() && over()) {
        const auto candidate = std::prev(next);
        // Over the file count any entry helps; over the descriptor limit only one holding a
        // descriptor; over the memory limit only one held in memory. Others are stepped past.
        const bool helps = order.size() > limits.maxFiles ||
                           (heldOpen > limits.maxOpenFiles && !candidate->file->inMemory()) ||
                           (heldBytes > limits.maxMemoryBytes && candidate->file->inMemory());
        if (helps) {
            dropLocked(candidate);
        } else {
            // Skipping moves the walk one entry toward the front; after a drop next stays put and
            // its new predecessor is tried.
            next = candidate;
        }
    }
}

std::size_t FileCache::files() const
{
    const std::lock_guard lock(mutex);
    return order.size();
}

std::size_t FileCache::openFiles() const
{
    const std::lock_guard lock(mutex);
    return heldOpen;
}

std::size_t FileCache::memoryBytes() const
{
    const std::lock_guard lock(mutex);
    return heldBytes;
}

} // namespace Velmora::HTTP
