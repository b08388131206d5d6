/*
 * Keeps a thread_local set of prepared files, emptied whenever the cache followed differs or its
 * drop count has moved since the last call. Two tables split by the compressed flag, and find
 * accepts an entry only while the file's identity still matches.
 */
#include "PreparedFiles.hpp"

#include <utility>

namespace Velmora::HTTP {

PreparedFiles& PreparedFiles::forThisThread(const FileCache& cache)
{
    thread_local PreparedFiles files;
    files.follow(cache);
    return files;
}

void PreparedFiles::follow(const FileCache& cache)
{
    const std::uint64_t drops = cache.drops();
    // Any new drop, even of an unrelated path, empties both tables.
    if (followed == &cache && followedDrops == drops) {
        return;
    }
    for (Table& table : tables) {
        table.clear();
    }
    followed = &cache;
    followedDrops = drops;
}

const PreparedFiles::Entry* PreparedFiles::find(std::string_view path, bool compressed,
                                                const FileIdentity& identity) const
{
    const Table& table = tables[compressed ? 1 : 0];
    // The transparent Hash and equal_to<> let a string_view be looked up without building a
    // string.
    const auto found = table.find(path);
    if (found == table.end() || !(found->second->served().file->identity() == identity)) {
        return nullptr;
    }
    return &found->second;
}

const PreparedFiles::Entry& PreparedFiles::keep(std::string_view path, bool compressed, Entry file)
{
    Table& table = tables[compressed ? 1 : 0];
    if (const auto found = table.find(path); found != table.end()) {
        // An existing entry is replaced, not kept beside the new one.
        found->second = std::move(file);
        return found->second;
    }
    return table.emplace(std::string(path), std::move(file)).first->second;
}

std::size_t PreparedFiles::size() const
{
    return tables[0].size() + tables[1].size();
}

} // namespace Velmora::HTTP
