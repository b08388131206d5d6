#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "FileCache.hpp"

namespace Velmora::DB {
struct ConnectionConfig;
}
namespace Velmora::Util {
class ContentRoots;
}

namespace Velmora::HTTP {

// The web server's listener: the I/O context and its threads, the acceptor,
// the TLS context, the database pool and the registry of open connections.
// Every accepted connection gets a strand of its own and becomes a Session, or
// an SSLSession that first completes a TLS 1.2 handshake.
//
// Threads: start() runs the I/O context on the calling thread and on
// `threads` - 1 more; any of them runs any connection's handlers, one at a
// time per connection (its strand). The I/O threads never wait for the
// database: requests that need it are handled by the database pool's own
// threads (DatabasePool). One accept is pending at any time. The TLS context
// is written before the first accept and only read afterwards. The object
// must outlive start().
//
// Near the open-file limit: at most connectionLimit() connections are open;
// a new one beyond closes the connection that has waited longest for a
// request, and is refused only when none waits.
class VelmoraHttp {
public:
    static constexpr int LISTEN_BACKLOG = 4096;
    // Reading, handling and writing one request, and the TLS handshake, each
    // must end within this time.
    static constexpr std::chrono::seconds REQUEST_TIMEOUT{30};
    // After accepting fails (out of descriptors or memory) the next accept
    // waits this long, so the error is not retried in a busy loop.
    static constexpr std::chrono::milliseconds ACCEPT_RETRY_DELAY{100};

    // `address` is a numeric IPv6 or IPv4 address (no host names): throws
    // std::invalid_argument otherwise, and for a thread count of 0. Opens nothing.
    VelmoraHttp(std::string_view address, std::uint16_t port, std::uint16_t threads, bool ssl,
                std::string certificateChainFile, std::string privateKeyFile, std::string passphrase);
    ~VelmoraHttp();
    VelmoraHttp(const VelmoraHttp&) = delete;
    VelmoraHttp& operator=(const VelmoraHttp&) = delete;

    // The socket could not be opened, bound or listened on; the message is
    // the system's alone ("Address already in use").
    class ListenError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Loads the certificate and key (TLS only), listens and serves until
    // stop(). Throws, before any thread starts, when the TLS material cannot
    // be loaded ("use_certificate_chain_file: ...", "use_private_key_file:
    // ...") or ListenError.
    void start();
    // Ends serving: start() returns once every thread has left the I/O context.
    // Any thread, any time after construction.
    void stop();

    // The port listened on (the kernel's choice for port 0); 0 before listening.
    std::uint16_t boundPort() const;
    // Accepts that failed since start(), each followed by ACCEPT_RETRY_DELAY.
    std::uint64_t failedAccepts() const;
    // Before start(): another request deadline, for tests that cannot wait 30 s.
    void setRequestTimeout(std::chrono::steady_clock::duration timeout);
    // Before start(): the database pool's threads (0, the default: as many as
    // the I/O threads), its queue (per thread) and how long a request may wait there.
    void setDatabasePool(unsigned threads, std::size_t queuePerThread = DATABASE_QUEUE_PER_THREAD,
                         std::chrono::steady_clock::duration queueWait = DATABASE_QUEUE_WAIT);
    // Before start(): the most connections open at once; 0, the default,
    // takes the open-file limit less a quarter kept for files, the database
    // and the log.
    void setConnectionLimit(std::size_t connections);
    // Before start(): other limits for the cache of served files (tests).
    void setFileCacheLimits(const FileCache::Limits& limits);
    // Before start(): the folders handlers serve from (document root, game
    // and cache folder). Without it every folder is unknown: pages and
    // images answer 404, the content folders' uses fail.
    void setContentRoots(const Util::ContentRoots& roots);
    // Before start(): what each database thread connects with. Without it
    // requests that need the database fail (500).
    void setDatabaseConnection(std::shared_ptr<const DB::ConnectionConfig> settings);

    // Requests that wait for a database thread: at most this many per thread, for at most this long.
    static constexpr std::size_t DATABASE_QUEUE_PER_THREAD = 64;
    static constexpr std::chrono::seconds DATABASE_QUEUE_WAIT{5};
    // The connection limit that the open-file limit `openFiles` leaves.
    static std::size_t connectionLimitFor(std::size_t openFiles);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace Velmora::HTTP
