/*
 * Starts the web server on port 0 with the given options and runs its blocking start() on a thread
 * of its own. The constructor then polls every 5 ms, for up to 30 s, until the server reports a
 * bound port. An exception from start() is carried back through a promise and rethrown in the
 * constructor. The destructor stops the server and joins the thread.
 */
#include "support/http/RunningHttpServer.hpp"

#include <exception>
#include <future>
#include <stdexcept>

#include "config/Config.hpp"
#include "content/ContentRoots.hpp"
#include "program/ProgramSettings.hpp"
#include "support/http/RouteTestSupport.hpp"

namespace Velmora::TestSupport {

RunningHttpServer::RunningHttpServer(Options options)
    : server(std::make_unique<HTTP::VelmoraHttp>(options.address, 0, options.threads, options.ssl,
                                                 options.certificateFile, options.keyFile, options.passphrase))
{
    server->setRequestTimeout(options.requestTimeout);
    server->setDatabasePool(options.databaseThreads, options.databaseQueuePerThread, options.databaseQueueWait);
    server->setConnectionLimit(options.connectionLimit);
    server->setFileCacheLimits(options.fileCacheLimits);
    // As the program's start-up does, from the installed test configuration.
    server->setContentRoots(ProgramSettings::getContentRoots(Config::getDocumentRoot()));
    server->setDatabaseConnection(httpTestConnectionSettings());
    std::promise<void> failed;
    std::future<void> failure = failed.get_future();
    // The promise moves into the thread. If start() returns without throwing before a port is
    // bound, the promise is destroyed along with the thread's function, which leaves the future
    // ready with a broken_promise error that the loop rethrows as well.
    runner = std::thread([this, failed = std::move(failed)]() mutable {
        try {
            server->start();
        } catch (...) {
            failed.set_exception(std::current_exception());
        }
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server->boundPort() == 0) {
        if (failure.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready) {
            runner.join();
            failure.get();
        }
        // After 30 s without a port, the server is stopped and the thread joined before throwing,
        // so no thread outlives the failed constructor.
        if (std::chrono::steady_clock::now() > end) {
            server->stop();
            runner.join();
            throw std::runtime_error("the web server did not start listening");
        }
    }
}

RunningHttpServer::~RunningHttpServer()
{
    server->stop();
    runner.join();
}

} // namespace Velmora::TestSupport
