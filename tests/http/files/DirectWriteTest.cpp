// Writing an answer straight to a socket: whatever the socket takes per call,
// the peer receives the pieces and the file exactly once, in order.
#include "DirectWrite.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RandomBytes.hpp"
#include "support/TempDir.hpp"

namespace {

using Progress = Velmora::HTTP::DirectWrite::Progress;
using Velmora::HTTP::DirectWrite;
using Velmora::TestSupport::randomBytes;
using Velmora::TestSupport::TempDir;

// A connected pair of sockets with small buffers, so a large write is taken
// in parts; the sending end is non-blocking, as the web server's sockets are.
class Connection {
public:
    // A failed socketpair only records a test failure and leaves both ends at -1, so later calls
    // on them fail rather than the constructor stopping.
    Connection()
    {
        int ends[2] = {-1, -1};
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        sender = ends[0];
        receiver = ends[1];
        // The setsockopt results go unchecked: the tests only need the buffers to be far smaller
        // than the 300 KiB and 1 MiB cases, so those take several pushes.
        const int small = 16 * 1024;
        ::setsockopt(sender, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ::setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ::fcntl(sender, F_SETFL, ::fcntl(sender, F_GETFL) | O_NONBLOCK);
    }
    // closeReceiver skips an end already closed, so a receiver closed by a test is not closed
    // twice.
    ~Connection()
    {
        ::close(sender);
        closeReceiver();
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int socket() const { return sender; }

    // Reads what has arrived (at least one byte; waits until then); false
    // when nothing more can arrive.
    bool receiveSome(std::string& into) const
    {
        // The receiver end stays blocking, so a read with nothing waiting blocks until bytes
        // arrive; 64 KiB per read frees room for a blocked push quickly.
        char chunk[64 * 1024];
        const ssize_t read = ::read(receiver, chunk, sizeof chunk);
        // read returns 0 at the end of the stream and -1 on error; both mean nothing more will
        // arrive.
        if (read <= 0) {
            return false;
        }
        into.append(chunk, static_cast<std::size_t>(read));
        return true;
    }

    void closeReceiver()
    {
        if (receiver >= 0) {
            ::close(receiver);
            // Setting -1 is what lets the destructor's call do nothing.
            receiver = -1;
        }
    }

private:
    int sender = -1;
    int receiver = -1;
};

struct Outcome {
    Progress last;
    std::string received;
    // How many times push returned BLOCKED, which shows whether the write was ever resumed.
    int blocked = 0;
};

// Pushes until the write ends, reading on whenever the socket is full; then
// reads what is still on its way.
Outcome pushToEnd(DirectWrite& write, Connection& connection, std::size_t expected)
{
    Outcome outcome;
    bool receiving = true;
    // The assignment inside the condition keeps the final result, so DONE, SHORT_FILE or FAILED
    // ends the loop with that result stored in last.
    while (receiving && (outcome.last = write.push(connection.socket())) == Progress::BLOCKED) {
        ++outcome.blocked;
        receiving = connection.receiveSome(outcome.received);
    }
    // Bytes already sent may still be in flight; the blocking read must not wait past what can
    // come, so with SHORT_FILE the loop stops at sent() rather than at expected.
    while (receiving && outcome.received.size() < std::min(expected, write.sent())) {
        receiving = connection.receiveSome(outcome.received);
    }
    // receiving turns false only when a read hit the end or an error before the expected bytes
    // were in.
    EXPECT_TRUE(receiving) << "the connection ended early";
    return outcome;
}

TEST(DirectWriteTest, PiecesAndFileArriveWholeAndInOrderHoweverTheSocketTakesThem)
{
    TempDir folder;
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::size_t fileBytes; // 0: no file
    };
    const std::vector<Case> cases = {
        {"one small piece", {"HTTP/1.1 200 OK\r\n\r\n"}, 0},
        {"header, tail and a large body", {randomBytes(300, 1), randomBytes(70, 2), randomBytes(300 * 1024, 3)}, 0},
        {"empty pieces left out", {"", randomBytes(100, 4), "", randomBytes(50 * 1024, 5)}, 0},
        {"header then a large file", {randomBytes(200, 6)}, 1024 * 1024},
        {"a header larger than the socket's buffer, then a file", {randomBytes(200 * 1024, 7)}, 100 * 1024},
    };
    for (const Case& c : cases) {
        std::string expected;
        DirectWrite write;
        for (const std::string& piece : c.pieces) {
            write.addPiece(piece.data(), piece.size());
            expected += piece;
        }
        int descriptor = -1;
        if (c.fileBytes > 0) {
            const std::string file = randomBytes(c.fileBytes, 8);
            descriptor = ::open(folder.write("body.bin", file).c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(descriptor, 0);
            // The size given here is exact; the next test gives a larger one.
            write.setFile(descriptor, file.size());
            expected += file;
        }
        Connection connection;
        const Outcome outcome = pushToEnd(write, connection, expected.size());
        EXPECT_EQ(outcome.last, Progress::DONE) << c.name;
        EXPECT_EQ(write.sent(), expected.size()) << c.name;
        EXPECT_TRUE(outcome.received == expected) << c.name << ": " << outcome.received.size() << " of "
                                                  << expected.size() << " bytes, in another order or twice";
        // 64 KiB is well above the 16 KiB buffers on both ends, so a write that large cannot go
        // out in one call.
        if (expected.size() > 64 * 1024) {
            EXPECT_GT(outcome.blocked, 0) << c.name << ": the socket took it all at once; nothing was resumed";
        }
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
}

TEST(DirectWriteTest, AFileShorterThanSaidAndAClosedPeerEndTheWrite)
{
    TempDir folder;
    const std::string header = "header";
    const std::string file = randomBytes(20 * 1024, 9);
    const int descriptor = ::open(folder.write("short.bin", file).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    {
        DirectWrite write;
        write.addPiece(header.data(), header.size());
        write.setFile(descriptor, file.size() + 100); // the file shrank since its size was taken
        Connection connection;
        // Here sent() is 6 + 20480 bytes, the same as expected, so the draining loop stops there.
        const Outcome outcome = pushToEnd(write, connection, header.size() + file.size());
        EXPECT_EQ(outcome.last, Progress::SHORT_FILE);
        EXPECT_EQ(write.sent(), header.size() + file.size());
        EXPECT_TRUE(outcome.received == header + file);
    }
    {
        DirectWrite write;
        const std::string body = randomBytes(1024 * 1024, 10);
        write.addPiece(body.data(), body.size());
        Connection connection;
        // With the peer already closed, the very first push must fail rather than report BLOCKED,
        // so no loop is used.
        connection.closeReceiver();
        EXPECT_EQ(write.push(connection.socket()), Progress::FAILED);
        EXPECT_TRUE(write.error() == EPIPE || write.error() == ECONNRESET) << write.error();
    }
    ::close(descriptor);
}

} // namespace
