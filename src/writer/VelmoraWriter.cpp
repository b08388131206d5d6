#include "VelmoraWriter.hpp"

#include <csignal>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "StopSignals.hpp"
#include "ac/GameState.hpp"
#include "ac/LogInfoFetcher.hpp"
#include "ac/UDPInfoFetcher.hpp"
#include "config/Configs.hpp"
#include "content/ContentPaths.hpp"
#include "db/Connection.hpp"
#include "lb/LeaderBoardMessage.hpp"
#include "lb/LeaderBoardServer.hpp"
#include "migration/DBMigration.hpp"

#include "util/Logging.hpp"
#include "version/Version.hpp"

namespace Velmora::AC {

void VelmoraWriter::start()
{
    WriterSettings::requireKeys();
    const StartupSettings settings = readStartupSettings();
    Util::setupLogging(settings.logTarget, settings.logLevel, LOG_NAME, settings.logFileLimits, settings.logFolder);
    spdlog::info("Starting VelmoraWriter v{} ...", Version::CURRENT_VERSION);
    const StopSignals signals([this](int number) {
        spdlog::info("Received signal {} ({}): stopping in order", number, number == SIGINT ? "SIGINT" : "SIGTERM");
        stop();
    });
    runMainSequence(settings);
}

VelmoraWriter::StartupSettings VelmoraWriter::readStartupSettings()
{
    return WriterSettings::readStartup();
}

void VelmoraWriter::waitForSchemaAndMigrate(DB::Connection& connection)
{
    waitForSchemaAndMigrate(connection, DBMigration::SCHEMA_WAIT);
}

void VelmoraWriter::waitForSchemaAndMigrate(DB::Connection& connection, std::chrono::milliseconds schemaWait)
{
    try {
        // Writers started together: one migrates, the others wait for it and
        // look again.
        while (!migrateWhenRequired(connection, schemaWait)) {
        }
    } catch (const std::exception& e) {
        spdlog::critical("Migration failed, {}", e.what());
        throw std::runtime_error("Migration failed");
    }
}

bool VelmoraWriter::migrateWhenRequired(DB::Connection& connection, std::chrono::milliseconds schemaWait)
{
    // Read once: a second look could find another writer's migration under way
    // (the empty text) or already done, and take either for this database's schema.
    const std::string stored = DBMigration::waitForSchemaVersion(connection, schemaWait);
    if (DBMigration::isDBCompatible(stored)) {
        spdlog::info("DB migration not required");
        return true;
    }
    spdlog::info("DB migration is required for this version");
    const std::vector<Version> path = DBMigration::computeMigrationPath(stored);
    spdlog::info("Verifying DB migration files");
    for (std::size_t i = 1; i < path.size(); ++i) {
        const std::string file = DBMigration::getMigrationFilePath(path[i - 1], path[i]);
        if (!std::filesystem::is_regular_file(file)) {
            spdlog::critical("File {} not present", file);
            throw std::runtime_error(
                "Some DB Migration file is not present. No changes made to DB. Aborting migration ...");
        }
    }
    // Migrates only while the version is still the one read here.
    if (!DBMigration::processMigration(connection, path, stored)) {
        return false;
    }
    spdlog::info("All DB migration path completed");
    return true;
}

namespace {

// The keys behind a leaderboard start failure, for the operator to mend.
std::string whereToMend(LB::LeaderBoardServer::StartFailure::Cause cause)
{
    if (cause == LB::LeaderBoardServer::StartFailure::Cause::Tls) {
        return " (set by \"" + CONFIGS::APP_SSL_CERT_FILE + "\" and \"" + CONFIGS::APP_SSL_PRIVATE_KEY_FILE + "\")";
    }
    return " (the port is \"" + CONFIGS::WRITER_HTTP_PORT + "\", 0 for the writer's UDP port; the address is \"" +
           CONFIGS::WRITER_HTTP_HOST + "\")";
}

// A fetcher thread of one run. However the run ends, the thread is told to
// stop and joined before its fetcher goes; every wait of the fetchers looks at
// `running` several times a second. A fetcher that ends before the run told
// the threads to stop (`stopping`, shared by the run's threads) has ended on
// an error: `onFailure` then runs on its thread.
class FetcherThread {
public:
    FetcherThread(std::atomic<bool>& running, std::atomic<bool>& stopping, std::function<void()> onFailure)
        : running(running)
        , stopping(stopping)
        , onFailure(std::move(onFailure))
    {
    }
    ~FetcherThread() { stopAndJoin(); }
    FetcherThread(const FetcherThread&) = delete;
    FetcherThread& operator=(const FetcherThread&) = delete;

    template <class Fetcher>
    void start(Fetcher& fetcher)
    {
        thread = std::thread([this, &fetcher] {
            fetcher.start();
            if (!stopping) {
                onFailure();
            }
            ended = true;
        });
    }

    // Tells the thread to stop; true when it has ended by `deadline` (or never started).
    bool stopBy(std::chrono::steady_clock::time_point deadline)
    {
        stopping = true;
        running = false;
        while (thread.joinable() && !ended && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return !thread.joinable() || ended;
    }

    void stopAndJoin()
    {
        stopping = true;
        running = false;
        if (thread.joinable()) {
            thread.join();
        }
    }

private:
    std::atomic<bool>& running;
    std::atomic<bool>& stopping;
    std::function<void()> onFailure;
    std::atomic<bool> ended = false;
    std::thread thread;
};

VelmoraWriter::LinkCounts countsOf(const UDPInfoFetcher& fetcher)
{
    const UDPInfoFetcher::Counters& c = fetcher.counters();
    return {c.received.load(), c.handled.load(),       c.failed.load(), c.foreign.load(),
            c.dropped.load(),  c.kernelDropped.load(), fetcher.queued(), fetcher.largestQueued()};
}

// While the writer runs, and while a stop writes what was received, its
// connections wait out a database that has gone away (or refuses for now)
// instead of losing what they were storing.
std::unique_ptr<DB::Connection> waitingConnection(std::unique_ptr<DB::Connection> connection,
                                                  const std::atomic<bool>& databaseWaits)
{
    DB::RetryPolicy policy;
    policy.keepTrying = &databaseWaits;
    policy.random = DB::RetryPolicy::randomFromDevice();
    connection->setRetryPolicy(policy);
    return connection;
}

// The orderly stop of the race-server link: receiving ends at once, what was
// received goes on to the database for up to `drainTime`, what could not be
// written then is dropped and counted, and every thread is joined.
void stopLink(UDPInfoFetcher& fetcher, FetcherThread& udpThread, FetcherThread& logThread,
              std::atomic<bool>& databaseWaits, std::chrono::milliseconds drainTime)
{
    spdlog::info("Stopping: no more datagrams are received; writing the {} queued to the database (for up to {} ms)",
                 fetcher.queued(), drainTime.count());
    const auto deadline = std::chrono::steady_clock::now() + drainTime;
    const bool udpEnded = udpThread.stopBy(deadline);
    if (!logThread.stopBy(deadline) || !udpEnded) {
        databaseWaits = false;
        fetcher.abandonQueue();
    }
    udpThread.stopAndJoin();
    logThread.stopAndJoin();
    databaseWaits = false;
    if (fetcher.unwritten() > 0) {
        spdlog::error("{} datagrams from the race server could not be written to the database within {} ms",
                      fetcher.unwritten(), drainTime.count());
        // Mostly car updates: what was lost besides them.
        spdlog::error("Among the datagrams not written: {}", fetcher.unwrittenByType().describe());
    }
}

} // namespace

// Publishes the UDP fetcher's counters for the life of the fetcher and keeps
// its final counts when it goes, however the run ends.
class LinkCountsScope {
public:
    LinkCountsScope(VelmoraWriter& writer, const UDPInfoFetcher& fetcher)
        : writer(writer)
    {
        std::lock_guard lock(writer.stopMutex);
        writer.udpFetcher = &fetcher;
    }
    ~LinkCountsScope()
    {
        std::lock_guard lock(writer.stopMutex);
        writer.finalLinkCounts = countsOf(*writer.udpFetcher);
        writer.udpFetcher = nullptr;
    }
    LinkCountsScope(const LinkCountsScope&) = delete;
    LinkCountsScope& operator=(const LinkCountsScope&) = delete;

private:
    VelmoraWriter& writer;
};

// Lets stop() reach the live leaderboard's server while it exists, however
// the run leaves the scope that holds it.
class ServerRegistration {
public:
    ServerRegistration(VelmoraWriter& writer, LB::LeaderBoardServer& server)
        : writer(writer)
    {
        std::lock_guard lock(writer.stopMutex);
        writer.leaderBoardServer = &server;
        if (writer.stopRequested) {
            server.stop();
        }
    }
    ~ServerRegistration()
    {
        std::lock_guard lock(writer.stopMutex);
        writer.leaderBoardServer = nullptr;
    }
    ServerRegistration(const ServerRegistration&) = delete;
    ServerRegistration& operator=(const ServerRegistration&) = delete;

private:
    VelmoraWriter& writer;
};

VelmoraWriter::LinkCounts VelmoraWriter::linkCounts() const
{
    std::lock_guard lock(stopMutex);
    return udpFetcher != nullptr ? countsOf(*udpFetcher) : finalLinkCounts;
}

void VelmoraWriter::runMainSequence(const StartupSettings& settings)
{
    auto udpConnection = std::make_unique<DB::Connection>(*settings.dbConfig);
    waitForSchemaAndMigrate(*udpConnection);

    const WriterSettings::Run run = WriterSettings::readRun(settings);
    auto gameState = std::make_shared<GameState>(run.gameState, settings.serverConfig);

    spdlog::info("Starting UDPInfoFetcher thread...");
    // Outlives the threads and connections that read it.
    std::atomic<bool> databaseWaits = true;
    UDPInfoFetcher udpFetcher(settings.acServerHost, std::to_string(settings.udpPort),
                              std::to_string(settings.udpLocalPort),
                              waitingConnection(std::move(udpConnection), databaseWaits), gameState, running,
                              run.packetLogFolder, run.realtimeIntervalMs, run.acsmEnabled, settings.roots);
    // Declared before the thread, so it reads the final counts after the join.
    const LinkCountsScope linkCountsScope(*this, udpFetcher);

    // Declared before the threads, which report through them until joined.
    std::atomic<bool> linkStopping = false;
    std::atomic<bool> linkFailed = false;
    const auto onLinkFailure = [this, &linkFailed] {
        linkFailed = true;
        stop();
    };
    FetcherThread udpThread(running, linkStopping, onLinkFailure);
    udpThread.start(udpFetcher);

    LogInfoFetcher logFetcher(settings.gamePath, gameState,
                              waitingConnection(std::make_unique<DB::Connection>(*settings.dbConfig), databaseWaits),
                              running, run.packetLogFolder);
    FetcherThread logThread(running, linkStopping, onLinkFailure);
    if (run.acsmEnabled) {
        spdlog::info("ACSM Enhanced UDP interface enabled");
    } else {
        spdlog::info("Starting LogInfoFetcher thread...");
        logThread.start(logFetcher);
    }

    run.tls.requireKeyFile();
    spdlog::info("Starting Leaderboard WebSocket server on port: {}", run.gameState.leaderBoardPort);
    try {
        runLeaderBoardServer(run, gameState);
    } catch (...) {
        stopLink(udpFetcher, udpThread, logThread, databaseWaits, run.shutdownDrain);
        throw;
    }

    // The loop has ended: stop the race-server link too (nothing else clears
    // `running` on an orderly stop) and wait for it.
    stopLink(udpFetcher, udpThread, logThread, databaseWaits, run.shutdownDrain);
    spdlog::critical("All threads terminated");
    spdlog::critical("Closing VelmoraWriter process. Bye...");
    if (linkFailed) {
        const std::string failure = udpFetcher.failure();
        throw std::runtime_error((failure.empty() ? std::string("A race-server link thread ended on an error")
                                                  : failure) +
                                 (udpFetcher.failedToBind() ? settings.udpLocalPortSetBy : std::string()) +
                                 ". Shutting down...");
    }
}

void VelmoraWriter::runLeaderBoardServer(const WriterSettings::Run& run, const std::shared_ptr<GameState>& gameState)
{
    std::optional<LB::TlsSettings> tls;
    if (run.tls.enabled()) {
        tls = LB::TlsSettings{run.tls.certFile, run.tls.keyFile, run.tls.passphrase};
    }
    LB::LeaderBoardMessage message;
    LB::LeaderBoard& board = gameState->board();
    LB::LeaderBoardServer server(run.gameState.leaderBoardPort, run.broadcastIntervalMs, std::move(tls),
                                 [&message, &board](std::int32_t subscriberCount, std::int32_t intervalMs) {
                                     return message.build(board, subscriberCount, intervalMs);
                                 });
    server.setListenAddress(run.listenHost);
    const ServerRegistration registration(*this, server);
    // A start failure leaves as an error; the fetcher threads are then
    // stopped and joined on the way out.
    try {
        server.startListening();
    } catch (const LB::LeaderBoardServer::StartFailure& e) {
        throw std::runtime_error(std::string(e.what()) + " " + e.reason() + whereToMend(e.cause()));
    }
    server.run();
}

void VelmoraWriter::stop()
{
    std::lock_guard lock(stopMutex);
    stopRequested = true;
    if (leaderBoardServer != nullptr) {
        leaderBoardServer->stop();
    }
}

} // namespace Velmora::AC
