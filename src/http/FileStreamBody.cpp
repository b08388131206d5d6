#include "FileStreamBody.hpp"

#include <vector>

namespace Velmora::HTTP {

namespace {

// Enough for the files a thread has in flight at once in ordinary use; more
// are freed.
constexpr std::size_t POOLED_PIECES = 64;

std::vector<std::unique_ptr<char[]>>& threadPool()
{
    thread_local std::vector<std::unique_ptr<char[]>> pool;
    return pool;
}

} // namespace

FileStreamBody::Piece::Piece(std::size_t bytes) : bytes(bytes)
{
    auto& pool = threadPool();
    if (bytes == PIECE_BYTES && !pool.empty()) {
        memory = std::move(pool.back());
        pool.pop_back();
        return;
    }
    // Not zeroed: every byte sent is read from the file first.
    memory = std::make_unique_for_overwrite<char[]>(bytes);
}

FileStreamBody::Piece::~Piece()
{
    if (memory && bytes == PIECE_BYTES && threadPool().size() < POOLED_PIECES) {
        threadPool().push_back(std::move(memory));
    }
}

} // namespace Velmora::HTTP
