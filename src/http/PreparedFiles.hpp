#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "FileCache.hpp"
#include "PreparedFile.hpp"

namespace Velmora::HTTP {

// One thread's prepared small files (PreparedFile), taken from the file
// cache, so a repeated request for an unchanged small file is answered with
// no lock and no shared count: the thread reads only its own table. Keyed by
// the path asked for and whether its gzip sibling is served; an entry serves
// only while the stat of the served file gives the identity it was opened
// with, the same check the cache itself makes.
//
// It holds no more than the cache: only files the cache kept in memory go
// in, and it forgets them all once the cache has dropped any file since (a
// changed file, a limit), or when the thread turns to another cache. So its
// files are the cache's own (at most two entries each: the file asked for
// itself, and as the sibling of another), within the cache's limits.
//
// Threads: one per thread (forThisThread), never shared.
class PreparedFiles {
public:
    using Entry = std::shared_ptr<const PreparedFile>;

    // The calling thread's prepared files, following `cache`.
    static PreparedFiles& forThisThread(const FileCache& cache);

    // The entry for `path` while its served file is still the one `identity`
    // names; null otherwise. Valid until the thread's next forThisThread.
    const Entry* find(std::string_view path, bool compressed, const FileIdentity& identity) const;
    // Keeps `file` for `path` (in place of an older one); returns the kept
    // entry, valid as find's.
    const Entry& keep(std::string_view path, bool compressed, Entry file);

    std::size_t size() const;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view path) const { return std::hash<std::string_view>()(path); }
    };
    using Table = std::unordered_map<std::string, Entry, Hash, std::equal_to<>>;

    void follow(const FileCache& cache);

    // Index 1: the gzip sibling serves the path.
    std::array<Table, 2> tables;
    const FileCache* followed = nullptr;
    std::uint64_t followedDrops = 0;
};

} // namespace Velmora::HTTP
