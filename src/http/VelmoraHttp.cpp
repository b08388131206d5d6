/*
 * Implements the listening web server behind a pimpl. Impl owns the endpoint, the TLS and I/O
 * contexts, the acceptor and timers, the shared caches, the connection registry and the database
 * pool. The setters only store values in Impl. start() then loads the certificate (TLS only),
 * opens the listener, builds the pool and registry from the stored values, queues the first accept
 * and the minute timer, and runs the I/O context on threadCount threads until stop(). Each
 * finished accept hands its socket to a Session or SSLSession and queues the next accept, directly
 * or after a retry delay, so accepts never overlap.
 */
#include "VelmoraHttp.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <openssl/ssl.h>
#include <spdlog/spdlog.h>

#include <sys/resource.h>

#include "ConnectionRegistry.hpp"
#include "ConnectionServices.hpp"
#include "DatabasePool.hpp"
#include "FileCache.hpp"
#include "ResultCache.hpp"
#include "Router.hpp"
#include "SSLSession.hpp"
#include "ServerResources.hpp"
#include "Session.hpp"
#include "content/ContentRoots.hpp"
#include "util/LogRateLimiter.hpp"
#include "util/TlsCiphers.hpp"

namespace Velmora::HTTP {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

namespace {

// IPv6 is tried first, then IPv4. A host name or malformed text fails both and throws
// std::invalid_argument, which reaches the VelmoraHttp constructor through Impl's initializer
// list.
asio::ip::address parseAddress(std::string_view text)
{
    const std::string address(text);
    ErrorCode ec;
    const auto v6 = asio::ip::make_address_v6(address, ec);
    if (!ec) {
        return v6;
    }
    const auto v4 = asio::ip::make_address_v4(address, ec);
    if (!ec) {
        return v4;
    }
    throw std::invalid_argument("Not a numeric IPv4 or IPv6 address: \"" + address + "\"");
}

asio::ssl::context makeTlsContext()
{
    asio::ssl::context context(asio::ssl::context::tls);
    // Minimum and maximum are both TLS 1.2, so neither an older nor a newer version is negotiated.
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context.native_handle(), TLS1_2_VERSION);
    context.set_options(asio::ssl::context::no_compression);
    // A return other than 1 means none of the listed ciphers is usable, and start-up stops instead
    // of serving with none.
    if (SSL_CTX_set_cipher_list(context.native_handle(), Util::TLS12_CIPHERS) != 1) {
        throw std::runtime_error("The TLS library offers none of the ECDHE ciphers with authenticated encryption");
    }
    // The server's cipher order is preferred over the client's.
    SSL_CTX_set_options(context.native_handle(), SSL_OP_CIPHER_SERVER_PREFERENCE);
    return context;
}

void throwIf(const ErrorCode& ec)
{
    // Only the error's message is kept, so the text is the system's alone, as ListenError
    // promises; Startup::run adds the address.
    if (ec) {
        throw VelmoraHttp::ListenError(ec.message());
    }
}

} // namespace

struct VelmoraHttp::Impl {
    // tlsContext is built even when TLS is off. ioContext receives the thread count as its
    // concurrency hint.
    Impl(std::string_view address, std::uint16_t port, std::uint16_t threads, bool ssl, std::string certificate,
         std::string privateKey, std::string passphrase)
        : endpoint(parseAddress(address), port), threadCount(threads), tlsContext(makeTlsContext()), ioContext(threads),
          ssl(ssl), certificateChainFile(std::move(certificate)), privateKeyFile(std::move(privateKey)),
          passphrase(std::move(passphrase))
    {
    }

    void loadSSLCertificate();
    void listen();
    void startServices();
    void accept();
    void onAccept(ErrorCode ec, ConnectionSocket socket);
    void startSession(ConnectionSocket socket);
    void flushErrorLinesEveryMinute();

    tcp::endpoint endpoint;
    unsigned threadCount;
    std::chrono::steady_clock::duration requestTimeout = REQUEST_TIMEOUT;
    // A threads value of 0 means "as many as the I/O threads" and is resolved in startServices.
    // The connection settings stay null unless setDatabaseConnection is called.
    DatabasePool::Settings poolSettings{0, DATABASE_QUEUE_PER_THREAD, DATABASE_QUEUE_WAIT, nullptr};
    std::size_t connectionLimit = 0;
    // These are atomic, so boundPort() and failedAccepts() can read them without a lock while
    // other threads update them.
    std::atomic<std::uint16_t> boundPort{0};
    std::atomic<std::uint64_t> failedAccepts{0};
    // Lines about single connections; before the I/O context, as the
    // sessions it still holds when it goes use it.
    Util::LogRateLimiter errorLines;
    // What handlers share; before the I/O context for the same reason.
    FileCache files;
    ResultCache results;
    // resources refers to files and results, so those two must stay declared before it.
    ServerResources resources{Util::ContentRoots(), files, results};
    // Before the I/O context, for the same reason (sessions leave the registry
    // and hold the services when they go).
    std::unique_ptr<ConnectionRegistry> connections;
    std::optional<ConnectionServices> services;
    // Before the I/O context: sessions still pending when the context goes
    // use the TLS context until then.
    asio::ssl::context tlsContext;
    asio::io_context ioContext;
    // After the I/O context, so it goes first: its jobs hold sessions, whose
    // sockets must close while the context still exists.
    std::unique_ptr<DatabasePool> databasePool;
    // The acceptor and timers come after ioContext, so they are destroyed first, while the context
    // they are bound to still exists.
    tcp::acceptor acceptor{ioContext};
    asio::steady_timer acceptRetry{ioContext};
    asio::steady_timer errorLinesFlush{ioContext};
    bool ssl;
    std::string certificateChainFile;
    std::string privateKeyFile;
    std::string passphrase;
};

void VelmoraHttp::Impl::loadSSLCertificate()
{
    tlsContext.use_certificate_chain_file(certificateChainFile);
    // Always installed, so an encrypted key never makes OpenSSL ask on the terminal.
    tlsContext.set_password_callback([this](std::size_t, asio::ssl::context::password_purpose) { return passphrase; });
    // The key is loaded after the callback is installed, so an encrypted PEM key is decrypted with
    // the passphrase. A failure throws before any listener opens.
    tlsContext.use_private_key_file(privateKeyFile, asio::ssl::context::pem);
}

void VelmoraHttp::Impl::listen()
{
    ErrorCode ec;
    acceptor.open(endpoint.protocol(), ec);
    throwIf(ec);
    acceptor.bind(endpoint, ec);
    throwIf(ec);
    acceptor.listen(LISTEN_BACKLOG, ec);
    throwIf(ec);
    // The port is read back from the socket, so a requested port 0 reports the port the kernel
    // picked.
    boundPort = acceptor.local_endpoint().port();
}

// The pool's threads, the connection registry and what sessions share.
void VelmoraHttp::Impl::startServices()
{
    DatabasePool::Settings pool = poolSettings;
    // For example, 8 I/O threads with pool threads 0 give 8 database threads and a queue limit of
    // 8 × 64 = 512 waiting requests.
    pool.threads = pool.threads == 0 ? threadCount : pool.threads;
    pool.queueLimit *= pool.threads;
    databasePool = std::make_unique<DatabasePool>(pool);
    rlimit openFiles{};
    ::getrlimit(RLIMIT_NOFILE, &openFiles);
    // Without an explicit limit, the soft open-file limit decides through connectionLimitFor.
    const std::size_t limit = connectionLimit != 0 ? connectionLimit : connectionLimitFor(openFiles.rlim_cur);
    connections = std::make_unique<ConnectionRegistry>(limit);
    // services refers to errorLines, the pool, the registry and resources, so each of these must
    // exist before it is built.
    services.emplace(ConnectionServices{requestTimeout, errorLines, *databasePool, *connections, resources});
    spdlog::info("Serving at most {} connections at once, with {} database threads", limit, pool.threads);
}

void VelmoraHttp::Impl::accept()
{
    // Each accepted socket is bound to a new ConnectionExecutor over the I/O context, which the
    // header describes as the connection's own strand.
    acceptor.async_accept(ConnectionExecutor(ioContext.get_executor()),
                          [this](ErrorCode ec, ConnectionSocket socket) { onAccept(ec, std::move(socket)); });
}

void VelmoraHttp::Impl::onAccept(ErrorCode ec, ConnectionSocket socket)
{
    // operation_aborted arrives when the acceptor is closed or cancelled. Returning without a new
    // accept ends the accept chain.
    if (ec == asio::error::operation_aborted) {
        return;
    }
    if (ec) {
        ++failedAccepts;
        errorLines.log("Cannot accept a connection", spdlog::level::err, "{}", ec.message());
        // When descriptors run out, the registry closes its longest-idle connection so that the
        // retry can succeed.
        if (ec == asio::error::no_descriptors) {
            connections->closeOldestIdle();
        }
        acceptRetry.expires_after(ACCEPT_RETRY_DELAY);
        // The retry runs once after ACCEPT_RETRY_DELAY; if the wait is cancelled, the chain ends.
        acceptRetry.async_wait([this](ErrorCode waitError) {
            if (!waitError) {
                accept();
            }
        });
        return;
    }
    // When the registry cannot make room, the socket is never used and is destroyed at the end of
    // this call, which closes it; accepting goes on.
    if (!connections->makeRoom()) {
        errorLines.log("Refusing a connection", spdlog::level::warn,
                       "Refusing a connection: {} connections are open and none waits for a request",
                       connections->size());
        accept();
        return;
    }
    try {
        // A session that fails to start is logged under a rate limit and dropped. Accepting
        // continues either way.
        startSession(std::move(socket));
    } catch (const std::exception& e) {
        errorLines.log("Cannot create session", spdlog::level::err, "Cannot create session: {}", e.what());
    }
    accept();
}

void VelmoraHttp::Impl::startSession(ConnectionSocket socket)
{
    ErrorCode ignored;
    // Nagle's delay is turned off. A failure to set the option is ignored, since the connection
    // works without it.
    socket.set_option(tcp::no_delay(true), ignored);
    // The session reads the peer's address once (it throws when the peer is gone).
    if (ssl) {
        const auto session = std::make_shared<SSLSession>(std::move(socket), tlsContext, *services);
        errorLines.log("New connection", spdlog::level::info, "New connection from: {}", session->peer());
        // The session joins the registry before its first handshake or read, so it counts against
        // the connection limit from the start.
        session->join(*connections);
        session->handshake();
    } else {
        const auto session = std::make_shared<Session>(std::move(socket), *services);
        errorLines.log("New connection", spdlog::level::info, "New connection from: {}", session->peer());
        session->join(*connections);
        session->read();
    }
}

// A burst of bad connections or requests that has stopped is still summed up
// within a minute, not only with the next error line.
void VelmoraHttp::Impl::flushErrorLinesEveryMinute()
{
    errorLinesFlush.expires_after(Util::LogRateLimiter::DEFAULT_WINDOW);
    // The timer re-arms itself after each flush of both this limiter and the router's. An error,
    // such as the wait being cancelled, stops the cycle.
    errorLinesFlush.async_wait([this](ErrorCode ec) {
        if (ec) {
            return;
        }
        errorLines.flush();
        Router::errorLines().flush();
        flushErrorLinesEveryMinute();
    });
}

VelmoraHttp::VelmoraHttp(std::string_view address, std::uint16_t port, std::uint16_t threads, bool ssl,
                         std::string certificateChainFile, std::string privateKeyFile, std::string passphrase)
{
    // Checked before Impl exists, because start() starts threadCount - 1 extra threads, which
    // would wrap around for 0.
    if (threads == 0) {
        throw std::invalid_argument("The web server needs at least one thread");
    }
    impl = std::make_unique<Impl>(address, port, threads, ssl, std::move(certificateChainFile),
                                  std::move(privateKeyFile), std::move(passphrase));
}

VelmoraHttp::~VelmoraHttp() = default;

void VelmoraHttp::start()
{
    if (impl->ssl) {
        impl->loadSSLCertificate();
    }
    impl->listen();
    impl->startServices();
    impl->accept();
    impl->flushErrorLinesEveryMinute();

    std::vector<std::thread> threads;
    // The calling thread is one of threadCount, so only threadCount - 1 more are started; with 1
    // thread, none are.
    threads.reserve(impl->threadCount - 1);
    for (unsigned i = 1; i < impl->threadCount; ++i) {
        threads.emplace_back([this] { impl->ioContext.run(); });
    }
    try {
        // If run() throws on the calling thread, the context is stopped and the other threads are
        // joined before rethrowing. Otherwise a joinable std::thread would be destroyed, which
        // calls std::terminate.
        impl->ioContext.run();
    } catch (...) {
        impl->ioContext.stop();
        for (auto& thread : threads) {
            thread.join();
        }
        throw;
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // The pool is stopped only after every I/O thread has left the context.
    impl->databasePool->stop();
}

void VelmoraHttp::stop()
{
    // io_context::stop may be called from any thread. Every run() then returns, and start() goes
    // on to join the threads.
    impl->ioContext.stop();
}

std::uint16_t VelmoraHttp::boundPort() const
{
    return impl->boundPort;
}

std::uint64_t VelmoraHttp::failedAccepts() const
{
    return impl->failedAccepts;
}

void VelmoraHttp::setRequestTimeout(std::chrono::steady_clock::duration timeout)
{
    impl->requestTimeout = timeout;
}

void VelmoraHttp::setDatabasePool(unsigned threads, std::size_t queuePerThread,
                                  std::chrono::steady_clock::duration queueWait)
{
    impl->poolSettings.threads = threads;
    impl->poolSettings.queueLimit = queuePerThread;
    impl->poolSettings.queueWait = queueWait;
}

void VelmoraHttp::setContentRoots(const Util::ContentRoots& roots)
{
    // Stored in the shared ServerResources, which sessions reach through services.
    impl->resources.roots = roots;
}

void VelmoraHttp::setDatabaseConnection(std::shared_ptr<const DB::ConnectionConfig> settings)
{
    // Stored in the pool settings, which startServices copies when it builds the pool.
    impl->poolSettings.connection = std::move(settings);
}

void VelmoraHttp::setConnectionLimit(std::size_t connections)
{
    impl->connectionLimit = connections;
}

void VelmoraHttp::setFileCacheLimits(const FileCache::Limits& limits)
{
    impl->files.setLimits(limits);
}

std::size_t VelmoraHttp::connectionLimitFor(std::size_t openFiles)
{
    // A quarter of the descriptors stay for files being sent, the database
    // connections, the log and the listener; at least a few connections always.
    constexpr std::size_t FEWEST = 16;
    // For example, 1024 gives 1024 - 256 = 768; 20 gives 15, raised to 16; and 0 gives 16.
    return std::max(FEWEST, openFiles - openFiles / 4);
}

} // namespace Velmora::HTTP
