#include "VelmoraWriter.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "ac/GameState.hpp"
#include "ac/LogInfoFetcher.hpp"
#include "ac/UDPInfoFetcher.hpp"
#include "db/Connection.hpp"
#include "lb/LeaderBoardMessage.hpp"
#include "lb/LeaderBoardServer.hpp"
#include "migration/DBMigration.hpp"

#include "config/Config.hpp"
#include "config/Configs.hpp"
#include "util/Logging.hpp"
#include "util/Util.hpp"
#include "version/Version.hpp"

namespace Velmora::AC {

namespace {

constexpr long MAX_PORT = 65535;

// The port configured under `key`, or `fromServerConfig` (checked by its
// reader) when the key is absent.
std::uint16_t effectivePort(const std::string& key, std::int32_t fromServerConfig)
{
    const std::optional<long> configured = Config::getValPtr<long>(key);
    // 0, like a missing key, means "take the port of server_cfg.ini".
    if (!configured || *configured == 0) {
        return static_cast<std::uint16_t>(fromServerConfig);
    }
    // Taking the low 16 bits would turn 0 or 65536 into a port nobody asked for.
    if (*configured < 1 || *configured > MAX_PORT) {
        throw std::runtime_error("\"" + key + "\" value " + std::to_string(*configured) +
                                 " is not a port between 1 and 65535. Leave it out or set 0 to use the port of "
                                 "server_cfg.ini. Shutting down...");
    }
    return static_cast<std::uint16_t>(*configured);
}

} // namespace

void VelmoraWriter::start()
{
    const StartupSettings settings = readStartupSettings();
    Util::setupLogging(settings.logTarget, settings.logLevel, LOG_NAME);
    spdlog::info("Starting VelmoraWriter v{} ...", Version::CURRENT_VERSION);
    runMainSequence(settings);
}

VelmoraWriter::StartupSettings VelmoraWriter::readStartupSettings()
{
    StartupSettings settings;
    settings.gamePath = Config::getAbsoluteGamePath();
    settings.acServerHost = Config::getVal<std::string>(CONFIGS::AC_SERVER_HOST, CONFIGS::AC_SERVER_HOST_DEFAULT);
    settings.serverConfig = ServerConfig::fromIniFile(Util::constructServerConfigPath().string());
    settings.udpPort = effectivePort(CONFIGS::AC_SERVER_UDP_PORT, settings.serverConfig.udpPluginLocalPort);
    settings.udpLocalPort = effectivePort(CONFIGS::AC_SERVER_UDP_LOCAL_PORT, settings.serverConfig.udpPluginPort);
    settings.dbConfig = Config::getDBConfig();
    // Every session writes track maps and pit boundaries there: better refused now than at the first session.
    settings.cachePath = Config::getAbsoluteCachePath();
    Util::requireWritableFolder(settings.cachePath, CONFIGS::APP_SERVER_CACHE_PATH);
    settings.logTarget = Config::getVal<std::string>(CONFIGS::LOG_TARGET, CONFIGS::LOG_TARGET_DEFAULT);
    settings.logLevel = Config::getVal<std::string>(CONFIGS::LOG_LEVEL, CONFIGS::LOG_LEVEL_DEFAULT);
    return settings;
}

void VelmoraWriter::waitForSchemaAndMigrate(DB::Connection& connection)
{
    try {
        DBMigration::waitForSchemaVersion(connection);
        if (DBMigration::isDBCompatible(connection)) {
            spdlog::info("DB migration not required");
            return;
        }
        spdlog::info("DB migration is required for this version");
        const std::vector<Version> path = DBMigration::computeMigrationPath(connection);
        spdlog::info("Verifying DB migration files");
        for (std::size_t i = 1; i < path.size(); ++i) {
            const std::string file = DBMigration::getMigrationFilePath(path[i - 1], path[i]);
            if (!std::filesystem::is_regular_file(file)) {
                spdlog::critical("File {} not present", file);
                throw std::runtime_error(
                    "Some DB Migration file is not present. No changes made to DB. Aborting migration ...");
            }
        }
        DBMigration::processMigration(connection, path);
        spdlog::info("All DB migration path completed");
    } catch (const std::exception& e) {
        spdlog::critical("Migration failed, {}", e.what());
        throw std::runtime_error("Migration failed");
    }
}

namespace {

struct LiveSettings {
    std::string eventName;
    std::string liveBaseUrl;
    std::int32_t realtimeIntervalMs = 500;
    std::int32_t leaderBoardPort = 0;
    bool lapTelemetryEnabled = true;
};

LiveSettings readLiveSettings(std::uint16_t udpLocalPort)
{
    LiveSettings live;
    live.eventName = Config::getVal<std::string>(CONFIGS::AC_SERVER_EVENT_NAME, CONFIGS::AC_SERVER_EVENT_NAME_DEFAULT);
    const std::string publicHost =
        Config::getVal<std::string>(CONFIGS::APP_SERVER_PUBLIC_HOST, CONFIGS::APP_SERVER_PUBLIC_HOST_DEFAULT);
    const auto webPort = static_cast<std::uint16_t>(Config::getValPtr<long>(CONFIGS::APP_SERVER_PORT).value_or(10100));
    if (!publicHost.empty()) {
        live.liveBaseUrl = "http://" + publicHost + ":" + std::to_string(webPort);
    }

    live.realtimeIntervalMs = static_cast<std::int32_t>(
        Config::getValPtr<long>(CONFIGS::AC_SERVER_UDP_REALTIME_UPDATE_INTERVAL_MS).value_or(500));
    const long port = Config::getVal<long>(CONFIGS::WRITER_HTTP_PORT);
    if (port < 0 || port > MAX_PORT) {
        throw std::runtime_error("\"" + std::string(CONFIGS::WRITER_HTTP_PORT) + "\" value " + std::to_string(port) +
                                 " is not a port between 0 and 65535 (0: the writer's UDP port). Shutting down...");
    }
    live.leaderBoardPort = static_cast<std::int32_t>(port);
    if (live.leaderBoardPort == 0) {
        live.leaderBoardPort = udpLocalPort;
    }

    live.lapTelemetryEnabled = Config::getValPtr<bool>(CONFIGS::AC_SERVER_EVENT_LAP_TELEMETRY_ENABLE).value_or(true);
    spdlog::info(live.lapTelemetryEnabled ? "Lap telemetry enabled" : "Lap telemetry disabled");
    return live;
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
        });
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
    std::thread thread;
};

VelmoraWriter::LinkCounts countsOf(const UDPInfoFetcher& fetcher)
{
    const UDPInfoFetcher::Counters& c = fetcher.counters();
    return {c.received.load(), c.handled.load(),       c.failed.load(), c.foreign.load(),
            c.dropped.load(),  c.kernelDropped.load(), fetcher.queued(), fetcher.largestQueued()};
}

// While the writer runs, its connections wait out a database that has gone
// away instead of losing what they were storing.
std::unique_ptr<DB::Connection> waitingConnection(std::unique_ptr<DB::Connection> connection,
                                                  const std::atomic<bool>& running)
{
    DB::RetryPolicy policy;
    policy.keepTrying = &running;
    connection->setRetryPolicy(policy);
    return connection;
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

    const LiveSettings live = readLiveSettings(settings.udpLocalPort);
    auto gameState = std::make_shared<GameState>(live.eventName, live.liveBaseUrl, live.leaderBoardPort,
                                                 live.lapTelemetryEnabled, settings.serverConfig);

    const bool acsmEnabled =
        Config::getValPtr<bool>(CONFIGS::AC_SERVER_UDP_USE_ACSM_UDP).value_or(CONFIGS::AC_SERVER_UDP_USE_ACSM_UDP_DEFAULT);
    spdlog::info("Starting UDPInfoFetcher thread...");
    const bool logPackets = Config::getValPtr<bool>(CONFIGS::LOG_PACKETS).value_or(CONFIGS::LOG_PACKETS_DEFAULT);
    UDPInfoFetcher udpFetcher(settings.acServerHost, std::to_string(settings.udpPort),
                              std::to_string(settings.udpLocalPort), waitingConnection(std::move(udpConnection), running),
                              gameState, running, logPackets, live.realtimeIntervalMs, acsmEnabled);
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
                              waitingConnection(std::make_unique<DB::Connection>(*settings.dbConfig), running), running,
                              logPackets);
    FetcherThread logThread(running, linkStopping, onLinkFailure);
    if (acsmEnabled) {
        spdlog::info("ACSM Enhanced UDP interface enabled");
    } else {
        spdlog::info("Starting LogInfoFetcher thread...");
        logThread.start(logFetcher);
    }

    const std::string certFile = Config::getVal<std::string>(CONFIGS::APP_SSL_CERT_FILE, "");
    std::optional<LB::TlsSettings> tls;
    if (!certFile.empty()) {
        const std::string keyFile = Config::getVal<std::string>(CONFIGS::APP_SSL_PRIVATE_KEY_FILE, "");
        if (keyFile.empty()) {
            throw std::runtime_error("SSL cert file provided but private key file not set. Terminating...");
        }
        tls = LB::TlsSettings{certFile, keyFile,
                              Config::getVal<std::string>(CONFIGS::APP_SSL_PRIVATE_KEY_PASSPHRASE, "")};
    }
    const auto broadcastIntervalMs = static_cast<std::int32_t>(
        Config::getValPtr<long>(CONFIGS::WRITER_HTTP_LEADERBOARD_BROADCAST_INTERVAL_MS).value_or(2000));
    spdlog::info("Starting Leaderboard WebSocket server on port: {}", live.leaderBoardPort);

    {
        LB::LeaderBoardMessage message;
        LB::LeaderBoard& board = gameState->leaderBoard;
        LB::LeaderBoardServer server(live.leaderBoardPort, broadcastIntervalMs, std::move(tls),
                                     [&message, &board](std::int32_t subscriberCount, std::int32_t intervalMs) {
                                         return message.build(board, subscriberCount, intervalMs);
                                     });
        server.setListenAddress(
            Config::getVal<std::string>(CONFIGS::WRITER_HTTP_HOST, CONFIGS::WRITER_HTTP_HOST_DEFAULT));
        const ServerRegistration registration(*this, server);
        // A start failure leaves as an error; the fetcher threads are then
        // stopped and joined on the way out.
        server.startInternal();
    }

    // The loop has ended: stop the race-server link too (nothing else clears
    // `running` on an orderly stop) and wait for it.
    udpThread.stopAndJoin();
    logThread.stopAndJoin();
    spdlog::critical("All threads terminated");
    spdlog::critical("Closing VelmoraWriter process. Bye...");
    if (linkFailed) {
        const std::string failure = udpFetcher.failure();
        throw std::runtime_error((failure.empty() ? std::string("A race-server link thread ended on an error")
                                                  : failure) +
                                 ". Shutting down...");
    }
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
