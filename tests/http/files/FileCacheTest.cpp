/*
 * Tests FileCache, which opens a served file by path and keeps the opened file for later requests
 * while the file's identity, as FileLookup examines it, stays the same. The helpers examine a
 * path, open it through the cache and read its contents either from memory or from its descriptor.
 * Most tests use settledAtOnce, so a file can be kept at its first open, and its 8-byte memory
 * limit, so the 4-byte files are held in memory and the 10-byte ones by descriptor. The tests
 * cover reuse, reopening after a change, a file changed too recently to keep, eviction per kind of
 * limit, and the error for a vanished file.
 */
#include "FileCache.hpp"
#include "FileLookup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "support/TempDir.hpp"

namespace {

using Velmora::HTTP::FileCache;
using Velmora::HTTP::FileIdentity;
using Velmora::HTTP::OpenedFile;
using Velmora::TestSupport::TempDir;
namespace fs = std::filesystem;

// Sets the file's modification time to `seconds` after the epoch (its change
// time becomes now), so tests decide what the times say.
void setModified(const fs::path& path, long seconds)
{
    // The first entry sets the access time and the second the modification time; flags 0 follows
    // links.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The identity of `path` as the server finds it: a regular file, links followed.
std::optional<FileIdentity> examined(const fs::path& path)
{
    std::error_code why;
    const std::optional<FileIdentity> found = Velmora::HTTP::FileLookup().examine(path.c_str(), why);
    // An empty result passes only when nothingToServe accepts the error; any other error fails the
    // test.
    EXPECT_TRUE(found || Velmora::HTTP::FileLookup::nothingToServe(why)) << path << ": " << why.message();
    return found;
}

std::shared_ptr<const OpenedFile> open(FileCache& cache, const fs::path& path)
{
    const std::optional<FileIdentity> identity = examined(path);
    EXPECT_TRUE(identity) << path;
    std::error_code ec;
    auto file = cache.open(path, *identity, ec);
    EXPECT_FALSE(ec) << ec.message();
    return file;
}

std::string contents(const OpenedFile& file)
{
    if (file.inMemory()) {
        return file.bytes();
    }
    // pread reads from offset 0 without moving the descriptor's shared offset, so the same opened
    // file can be read again later.
    std::string bytes(file.size(), '\0');
    EXPECT_EQ(::pread(file.fileDescriptor(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    return bytes;
}

// Files settle at once, so the tests see the comparison of identities alone.
FileCache::Limits settledAtOnce()
{
    FileCache::Limits limits;
    limits.settleTime = std::chrono::milliseconds(0);
    // The 3- and 4-byte files fall within this and the 10-byte files do not.
    limits.memoryFileBytes = 8;
    return limits;
}

TEST(FileCacheTest, ExamineTellsRegularFilesFromEverythingElse)
{
    TempDir dir;
    dir.write("a.txt", "abc");
    fs::create_directory(dir.path() / "folder");
    EXPECT_EQ(examined(dir.path() / "a.txt")->size, 3u);
    EXPECT_FALSE(examined(dir.path() / "folder"));
    EXPECT_FALSE(examined(dir.path() / "missing"));
    // A path below a regular file and a 5000-character name both fail to examine and count as
    // nothing to serve.
    EXPECT_FALSE(examined(dir.path() / "a.txt" / "below"));
    EXPECT_FALSE(examined(dir.path() / std::string(5000, 'n')));
}

TEST(FileCacheTest, AnUnchangedFileIsKeptAndAChangedOneOpenedAgain)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::string first;
        std::string second;
        bool replace; // a new file moved over the old one, else written in place
    };
    const Case cases[] = {
        {"small, other size", "abc", "abcd", false},
        {"small, same size", "abc", "xyz", false},
        {"large, other size", "0123456789", "0123456789ab", false},
        {"large, same size", "0123456789", "9876543210", false},
        {"large, replaced", "0123456789", "ABCDEFGHIJ", true},
    };
    for (const Case& c : cases) {
        // A new cache for each case, so files() counts only this case's file.
        FileCache cache(settledAtOnce());
        const fs::path path = dir.write(c.name, c.first);
        // In the replace case the new file gets the same size and time too, so the cache must tell
        // the files apart by more than those two values.
        setModified(path, 1000);
        const auto first = open(cache, path);
        EXPECT_EQ(contents(*first), c.first) << c.name;
        // The same pointer means the kept entry was returned, not a fresh open.
        EXPECT_EQ(open(cache, path), first) << c.name << ": an unchanged file is the kept one";

        if (c.replace) {
            const fs::path fresh = dir.write(std::string(c.name) + ".new", c.second);
            setModified(fresh, 1000);
            fs::rename(fresh, path);
        } else {
            dir.write(c.name, c.second);
            setModified(path, 2000);
        }
        const auto second = open(cache, path);
        EXPECT_NE(second, first) << c.name;
        EXPECT_EQ(contents(*second), c.second) << c.name;
        // A replaced file's old descriptor still reads the old file; the copy held in memory does
        // not change either.
        if (c.replace || first->inMemory()) {
            // A descriptor reads the one file written in place, as any open file does.
            EXPECT_EQ(contents(*first), c.first) << c.name << ": an answer still sending the old file keeps it";
        }
        // The reopened file takes the old entry's place rather than adding a second one.
        EXPECT_EQ(cache.files(), 1u) << c.name;
    }
}

TEST(FileCacheTest, AFileChangedMomentsAgoIsNotKept)
{
    TempDir dir;
    FileCache cache; // the default settle time
    const fs::path path = dir.write("page.html", "one");
    const auto first = open(cache, path);
    // With the default settle time, a file written just now is served but not kept.
    EXPECT_EQ(cache.files(), 0u);
    // Same size and the same times as before: only the bytes differ.
    dir.write("page.html", "two");
    const timespec times[2] = {first->identity().modified, first->identity().modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    // An identity check alone would take this file as unchanged; because it was never kept, the
    // second open reads the new bytes.
    EXPECT_EQ(contents(*open(cache, path)), "two");
}

TEST(FileCacheTest, LimitsDropTheLeastRecentlyUsedOfTheirKind)
{
    TempDir dir;
    struct Case {
        const char* name;
        FileCache::Limits limits;
        std::size_t files;
        std::size_t openFiles;
        std::size_t memoryBytes;
    };
    FileCache::Limits fewFiles = settledAtOnce();
    fewFiles.maxFiles = 3;
    FileCache::Limits fewOpen = settledAtOnce();
    fewOpen.maxOpenFiles = 1;
    FileCache::Limits littleMemory = settledAtOnce();
    littleMemory.maxMemoryBytes = 10;
    // Four small files of 4 bytes, then two large of 10, used in this order.
    const Case cases[] = {
        {"files", fewFiles, 3, 2, 4},
        {"open files", fewOpen, 5, 1, 16},
        {"memory", littleMemory, 4, 2, 8},
    };
    // Traced: with maxFiles 3 only s4, l1 and l2 stay (two open, 4 bytes); with one open file l2
    // drops l1, leaving four small files and l2 (16 bytes); with 10 memory bytes each third small
    // file drops the oldest, leaving s3, s4 and both large ones (8 bytes).
    for (const Case& c : cases) {
        FileCache cache(c.limits);
        for (const char* name : {"s1", "s2", "s3", "s4"}) {
            const fs::path path = dir.write(name, "1234");
            setModified(path, 1000);
            open(cache, path);
        }
        for (const char* name : {"l1", "l2"}) {
            const fs::path path = dir.write(name, "0123456789");
            setModified(path, 1000);
            open(cache, path);
        }
        EXPECT_EQ(cache.files(), c.files) << c.name;
        EXPECT_EQ(cache.openFiles(), c.openFiles) << c.name;
        EXPECT_EQ(cache.memoryBytes(), c.memoryBytes) << c.name;
    }
}

TEST(FileCacheTest, AFileThatCannotBeOpenedSetsTheError)
{
    TempDir dir;
    const fs::path path = dir.write("locked.txt", "secret");
    const std::optional<FileIdentity> identity = examined(path);
    // The identity was taken before the removal, so open is asked for a file that is known but
    // gone.
    fs::remove(path);
    FileCache cache;
    std::error_code ec;
    EXPECT_FALSE(cache.open(path, *identity, ec));
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

} // namespace
