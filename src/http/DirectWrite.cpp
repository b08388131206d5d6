/*
 * Keeps one answer's pieces and file with counts of what has been sent, so that each push resumes
 * a gathered sendmsg, then sendfile, exactly where the socket stopped taking bytes.
 */
#include "DirectWrite.hpp"

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <cerrno>

namespace Velmora::HTTP {

void DirectWrite::reset()
{
    *this = DirectWrite{};
}

void DirectWrite::addPiece(const void* data, std::size_t size)
{
    if (size == 0) {
        return;
    }
    // Only the session adds pieces, and never more than it has room for.
    pieces.at(pieceCount++) = iovec{const_cast<void*>(data), size};
    piecesSize += size;
}

void DirectWrite::setFile(int fileDescriptor, std::uint64_t size)
{
    descriptor = fileDescriptor;
    fileSize = size;
}

DirectWrite::Progress DirectWrite::push(int socket)
{
    for (;;) {
        ssize_t sent = 0;
        if (piecesLeft()) {
            // What is left of the pieces, from the first byte not yet sent.
            std::array<iovec, MAX_PIECES> left{};
            std::size_t count = 0;
            // Example: pieces of 100 and 50 bytes with 120 sent skip the first whole, leaving skip
            // at 20, and send 30 bytes from the second.
            std::size_t skip = piecesSent;
            for (std::size_t i = 0; i < pieceCount; ++i) {
                if (skip >= pieces[i].iov_len) {
                    skip -= pieces[i].iov_len;
                    continue;
                }
                left[count++] = iovec{static_cast<char*>(pieces[i].iov_base) + skip, pieces[i].iov_len - skip};
                skip = 0;
            }
            msghdr message{};
            message.msg_iov = left.data();
            message.msg_iovlen = count;
            // MSG_NOSIGNAL makes a closed peer an EPIPE error rather than a SIGPIPE signal.
            sent = ::sendmsg(socket, &message, MSG_NOSIGNAL | (fileSent < fileSize ? MSG_MORE : 0));
        } else if (fileSent < fileSize) {
            auto offset = static_cast<off_t>(fileSent);
            // A local offset leaves the descriptor's own position alone; fileSent alone records
            // progress.
            sent = ::sendfile(socket, descriptor, &offset, fileSize - fileSent);
            if (sent == 0) {
                return Progress::SHORT_FILE;
            }
        } else {
            return Progress::DONE;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return Progress::BLOCKED;
        }
        if (sent < 0) {
            lastError = errno;
            return Progress::FAILED;
        }
        // piecesSent is not yet updated, so this still names the part the bytes just came from.
        if (piecesLeft()) {
            piecesSent += static_cast<std::size_t>(sent);
        } else {
            fileSent += static_cast<std::uint64_t>(sent);
        }
    }
}

} // namespace Velmora::HTTP
