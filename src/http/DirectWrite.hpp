#pragma once

#include <sys/uio.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace Velmora::HTTP {

// One answer written straight to a non-blocking socket, past the stream's own
// writes: pieces of memory in one gathered write (the header, and a body held
// in memory), then a file's bytes by sendfile. Each push sends what the socket
// takes at once and tells whether it is done, must wait for room, or failed;
// the next push goes on where the last one stopped.
//
// The caller keeps the pieces' memory and the file's descriptor alive until
// the write is done or given up. While a file is still to follow, the pieces
// go with MSG_MORE, so the header leaves with the file's first bytes.
//
// Threads: one write at a time, on the connection's strand; no lock.
class DirectWrite {
public:
    static constexpr std::size_t MAX_PIECES = 4;

    enum class Progress {
        DONE,
        // The socket takes no more now: push again once it is writable.
        BLOCKED,
        // The file ended before its size was sent (it shrank meanwhile).
        SHORT_FILE,
        // error() tells the system's error.
        FAILED,
    };

    // Forgets the last answer.
    void reset();
    // Appends a piece of memory; empty pieces are left out.
    void addPiece(const void* data, std::size_t size);
    // The file whose first `size` bytes follow the pieces.
    void setFile(int descriptor, std::uint64_t size);

    Progress push(int socket);

    // The bytes sent so far.
    std::size_t sent() const { return piecesSent + static_cast<std::size_t>(fileSent); }
    // The system's error (errno) of a FAILED push.
    int error() const { return lastError; }

private:
    bool piecesLeft() const { return piecesSent < piecesSize; }

    std::array<iovec, MAX_PIECES> pieces{};
    std::size_t pieceCount = 0;
    std::size_t piecesSize = 0;
    std::size_t piecesSent = 0;
    int descriptor = -1;
    std::uint64_t fileSize = 0;
    std::uint64_t fileSent = 0;
    int lastError = 0;
};

} // namespace Velmora::HTTP
