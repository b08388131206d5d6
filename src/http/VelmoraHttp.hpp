#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Velmora::HTTP {

// The web server's listener: the I/O context and its threads, the acceptor
// and the TLS context. Every accepted connection gets a strand of its own and
// becomes a Session, or an SSLSession that first completes a TLS 1.2 handshake.
//
// Threads: start() runs the I/O context on the calling thread and on
// `threads` - 1 more; any of them runs any connection's handlers, one at a
// time per connection (its strand). One accept is pending at any time. The
// TLS context is written before the first accept and only read afterwards.
// The object must outlive start().
class VelmoraHttp {
public:
    static constexpr int LISTEN_BACKLOG = 4096;
    // Reading, handling and writing one request, and the TLS handshake, each
    // must end within this time.
    static constexpr std::chrono::seconds REQUEST_TIMEOUT{30};

    // `address` is a numeric IPv6 or IPv4 address (no host names): throws
    // std::invalid_argument otherwise, and for a thread count of 0. Opens nothing.
    VelmoraHttp(std::string_view address, std::uint16_t port, std::uint16_t threads, bool ssl,
                std::string certificateChainFile, std::string privateKeyFile, std::string passphrase);
    ~VelmoraHttp();
    VelmoraHttp(const VelmoraHttp&) = delete;
    VelmoraHttp& operator=(const VelmoraHttp&) = delete;

    // Loads the certificate and key (TLS only), listens and serves until
    // stop(). Throws, before any thread starts, when the TLS material cannot
    // be loaded ("use_certificate_chain_file: ...", "use_private_key_file:
    // ...") or the socket cannot be opened, bound or listened on (the system's
    // message alone).
    void start();
    // Ends serving: start() returns once every thread has left the I/O context.
    // Any thread, any time after construction.
    void stop();

    // The port listened on (the kernel's choice for port 0); 0 before listening.
    std::uint16_t boundPort() const;
    // Before start(): another request deadline, for tests that cannot wait 30 s.
    void setRequestTimeout(std::chrono::steady_clock::duration timeout);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace Velmora::HTTP
