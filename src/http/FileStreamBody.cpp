#include "FileStreamBody.hpp"

#include <unistd.h>

#include <cerrno>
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

std::size_t FileStreamBody::readAt(const OpenedFile& file, std::uint64_t offset, char* into, std::size_t bytes,
                                   boost::beast::error_code& ec)
{
    for (;;) {
        const ssize_t read = ::pread(file.fileDescriptor(), into, bytes, static_cast<off_t>(offset));
        if (read >= 0) {
            ec = {};
            return static_cast<std::size_t>(read);
        }
        if (errno != EINTR) {
            ec.assign(errno, boost::system::generic_category());
            return 0;
        }
    }
}

} // namespace Velmora::HTTP
