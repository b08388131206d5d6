/*
 * Relays test clients' traffic to the database server through a loopback port, reading what
 * clients send as protocol packets so it can cut, refuse or pass each one. The constructor binds a
 * kernel-chosen port and starts the accepting thread; each accepted client gets a relay thread
 * with its own server connection. Server bytes go back to the client unparsed, while client bytes
 * build up per connection until whole packets exist, then forwardPackets checks query cut, refusal
 * and armed commit cut in that order. Test-thread settings are atomics or mutex-guarded, and every
 * loop rechecks stopping_ at least every POLL_MS.
 */
#include "support/CommitCutProxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>

namespace Velmora::TestSupport {

namespace {

// Bounds each poll so the accepting and relay loops notice stopping_ within about 50 ms, which is
// how long the destructor may wait per thread.
constexpr int POLL_MS = 50;
// A COM_QUERY packet's payload that commits: the command byte, then the text.
constexpr std::string_view COMMIT_PAYLOAD{"\x03" "COMMIT"};
// Prefix of every text statement: refusals and query cuts only look at packets that start with it,
// so other commands pass through.
constexpr std::string_view QUERY_COMMAND{"\x03"};
// The error packet a cluster node outside the primary component answers a
// statement with: 0xFF, error 1047 (little-endian), '#', SQL state 08S01, text.
constexpr std::string_view NODE_REFUSAL{"\xff\x17\x04#08S01WSREP has not yet prepared node for application use"};

// Loops because send may take only part of the data; MSG_NOSIGNAL turns writing to a closed peer
// into a failure instead of a SIGPIPE that would end the test program.
bool sendAll(int fd, const char* data, std::size_t length)
{
    while (length > 0) {
        const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Returns -1 when the server cannot be reached, which makes relay close the client at once;
// "localhost" is mapped because inet_pton takes only numeric addresses.
int connectTo(const std::string& host, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, host == "localhost" ? "127.0.0.1" : host.c_str(), &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits up to ten seconds for the server's answer and reads it.
void awaitAnswer(int server)
{
    // A single read of up to 4096 bytes, thrown away so the client never hears the answer.
    pollfd ready{server, POLLIN, 0};
    if (::poll(&ready, 1, 10000) > 0) {
        char buffer[4096];
        [[maybe_unused]] const ssize_t ignored = ::recv(server, buffer, sizeof buffer, 0);
    }
}

} // namespace

CommitCutProxy::CommitCutProxy(const DB::ConnectionConfig& server) : server_(server)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zero-initialised address has port 0, so the kernel picks a free port and getsockname
    // reports which one.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener_);
        throw std::runtime_error("the proxy cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // Started last, once port_ and listener_ are set, since the thread uses both.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

CommitCutProxy::~CommitCutProxy()
{
    // Set first: the acceptor and every relay see it within one poll interval and return.
    stopping_ = true;
    acceptor_.join();
    // The acceptor is joined already, so no thread is added while these are joined.
    std::lock_guard lock(threadsMutex_);
    for (std::thread& thread : threads_) {
        thread.join();
    }
    ::close(listener_);
}

DB::ConnectionConfig CommitCutProxy::settings() const
{
    DB::ConnectionConfig settings = server_;
    settings.host = "127.0.0.1";
    settings.port = port_;
    return settings;
}

void CommitCutProxy::cutNextCommit(Cut how)
{
    // A later call replaces an arm not yet taken; there is never more than one.
    armed_ = static_cast<int>(how);
}

void CommitCutProxy::cutQueries(const std::string& text, int count)
{
    std::lock_guard lock(queryCutMutex_);
    // A count of 0 disarms; an empty text matches every statement, since find of an empty string
    // returns 0.
    queryCutText_ = text;
    queryCutsLeft_ = count;
}

void CommitCutProxy::refuseStatementsFor(std::chrono::milliseconds duration)
{
    // Kept as steady-clock ticks so it fits an atomic; a zero duration stores now, which
    // takeRefusal's >= check already treats as over.
    refuseUntil_ = (std::chrono::steady_clock::now() + duration).time_since_epoch().count();
}

bool CommitCutProxy::takeRefusal(std::string_view payload)
{
    if (!payload.starts_with(QUERY_COMMAND) ||
        std::chrono::steady_clock::now().time_since_epoch().count() >= refuseUntil_) {
        return false;
    }
    ++refusals_;
    return true;
}

bool CommitCutProxy::takeQueryCut(std::string_view payload)
{
    std::lock_guard lock(queryCutMutex_);
    if (queryCutsLeft_ == 0 || !payload.starts_with(QUERY_COMMAND) ||
        payload.find(queryCutText_) == std::string_view::npos) {
        return false;
    }
    --queryCutsLeft_;
    return true;
}

void CommitCutProxy::acceptLoop()
{
    while (!stopping_) {
        pollfd ready{listener_, POLLIN, 0};
        if (::poll(&ready, 1, POLL_MS) <= 0) {
            continue;
        }
        const int client = ::accept(listener_, nullptr, nullptr);
        // A refused connection gets no relay thread and no server connection, so the client sees
        // the close at once.
        if (client >= 0 && refusing_) {
            ::close(client);
        } else if (client >= 0) {
            std::lock_guard lock(threadsMutex_);
            threads_.emplace_back([this, client] { relay(client); });
        }
    }
}

void CommitCutProxy::relay(int client)
{
    // One server connection per client; when it fails, open starts false, the loop is skipped and
    // the client is closed.
    const int server = connectTo(server_.host, server_.port);
    std::string pending;
    char buffer[65536];
    bool open = server >= 0;
    while (open && !stopping_) {
        pollfd ready[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(ready, 2, POLL_MS) <= 0) {
            continue;
        }
        // Server answers are relayed before client data is read, with no parsing.
        if (ready[1].revents != 0) {
            const ssize_t got = ::recv(server, buffer, sizeof buffer, 0);
            open = got > 0 && sendAll(client, buffer, static_cast<std::size_t>(got));
        }
        if (open && ready[0].revents != 0) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            open = got > 0;
            if (open) {
                // pending keeps a partial packet across reads until its remaining bytes arrive.
                pending.append(buffer, static_cast<std::size_t>(got));
                open = forwardPackets(pending, client, server);
            }
        }
    }
    if (server >= 0) {
        ::close(server);
    }
    ::close(client);
}

bool CommitCutProxy::forwardPackets(std::string& pending, int client, int server)
{
    // Packets: a 3-byte little-endian payload length, a sequence byte, the payload.
    while (pending.size() >= 4) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(pending.data());
        // Bytes 05 00 00 give a length of 5, so the packet needs 9 bytes in pending.
        const std::size_t length = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16);
        if (pending.size() < 4 + length) {
            return true;
        }
        const std::string_view payload(pending.data() + 4, length);
        // The query cut comes first so it still fires during a refusal window; a refused COMMIT
        // never reaches the commit check and leaves an armed cut in place.
        if (takeQueryCut(payload)) {
            ++cuts_;
            return false;
        }
        if (takeRefusal(payload)) {
            // The answer follows the statement's sequence number.
            const auto sequence = static_cast<char>(bytes[3] + 1);
            // The refusal text is under 256 bytes, so its length fills the first header byte and
            // the other two are zero.
            const std::string answer = std::string{static_cast<char>(NODE_REFUSAL.size()), '\0', '\0', sequence} +
                                       std::string(NODE_REFUSAL);
            // Dropped before answering, so the refused statement never reaches the server.
            pending.erase(0, 4 + length);
            if (!sendAll(client, answer.data(), answer.size())) {
                return false;
            }
            continue;
        }
        // Only an exact "COMMIT" payload matches; other spellings, such as lower case or a
        // trailing semicolon, are forwarded.
        if (payload == COMMIT_PAYLOAD) {
            // The exchange lets exactly one connection take an armed cut even when several commit
            // at once.
            const int how = armed_.exchange(-1);
            if (how == static_cast<int>(Cut::AFTER_COMMIT)) {
                // The COMMIT reaches the server and its answer is awaited, so the transaction
                // lands before the cut.
                sendAll(server, pending.data(), 4 + length);
                awaitAnswer(server);
            }
            // BEFORE_COMMIT reaches here without forwarding, so the server never sees the COMMIT.
            if (how != -1) {
                ++cuts_;
                return false;
            }
        }
        if (!sendAll(server, pending.data(), 4 + length)) {
            return false;
        }
        // Removed only after a full send, so pending starts at the next packet.
        pending.erase(0, 4 + length);
    }
    return true;
}

} // namespace Velmora::TestSupport
