#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "VelmoraHttp.hpp"

namespace Velmora::TestSupport {

// The web server listening on loopback (the kernel picks the port) in this
// process, served by its own threads from construction until destruction.
// Install the configuration (ScopedHttpConfig) and any LogCapture before it
// and drop them after it: the server takes its content folders and database
// settings from it, and its threads log through the capture.
class RunningHttpServer {
public:
    struct Options {
        std::string address = "127.0.0.1";
        std::uint16_t threads = 2;
        bool ssl = false;
        std::string certificateFile;
        std::string keyFile;
        std::string passphrase;
        std::chrono::steady_clock::duration requestTimeout = HTTP::VelmoraHttp::REQUEST_TIMEOUT;
        // The database pool (0 threads: as many as `threads`) and its queue.
        unsigned databaseThreads = 0;
        std::size_t databaseQueuePerThread = HTTP::VelmoraHttp::DATABASE_QUEUE_PER_THREAD;
        std::chrono::steady_clock::duration databaseQueueWait = HTTP::VelmoraHttp::DATABASE_QUEUE_WAIT;
        // 0: from the open-file limit.
        std::size_t connectionLimit = 0;
        HTTP::FileCache::Limits fileCacheLimits;
    };

    // Returns once the server listens; rethrows what start() failed with.
    explicit RunningHttpServer(Options options);
    RunningHttpServer() : RunningHttpServer(Options{}) {}
    ~RunningHttpServer();
    RunningHttpServer(const RunningHttpServer&) = delete;
    RunningHttpServer& operator=(const RunningHttpServer&) = delete;

    std::uint16_t port() const { return server->boundPort(); }
    std::uint64_t failedAccepts() const { return server->failedAccepts(); }

private:
    std::unique_ptr<HTTP::VelmoraHttp> server;
    std::thread runner;
};

} // namespace Velmora::TestSupport
