/*
 * Brings the HTTP server up from the installed configuration in a fixed order inside run():
 * logging comes first, so every later step can log. Next come the listen settings and the database
 * settings, then a schema check over a short-lived connection, then the TLS settings, a logged
 * summary and a document-root warning. Last, a VelmoraHttp server is configured and started. Each
 * helper reads or checks one part and reports failure by throwing, which ends run() before the
 * server is built, except a listen failure, which is rethrown with the address and the two keys
 * that set it.
 */
#include "Startup.hpp"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <spdlog/spdlog.h>

#include "config/ConfigRange.hpp"
#include "DatabaseSettings.hpp"
#include "OpenFileLimit.hpp"
#include "VelmoraHttp.hpp"
#include "config/Config.hpp"
#include "config/Configs.hpp"
#include "content/ContentRoots.hpp"
#include "db/Connection.hpp"
#include "db/ConnectionConfig.hpp"
#include "migration/DBMigration.hpp"
#include "program/ProgramSettings.hpp"
#include "util/Logging.hpp"
#include "version/Version.hpp"

namespace Velmora::HTTP {

namespace {

// 65535 serves two purposes: it is the upper bound handed to configInRange, and it is the clamp
// for the hardware thread count.
constexpr long MAX_16_BIT = std::numeric_limits<std::uint16_t>::max();

// The value of an integer key within 0..65535; refused naming the key otherwise.
std::optional<std::uint16_t> read16Bit(const std::string& key, const char* what)
{
    // Whatever configInRange does not return becomes nullopt, so each caller picks its own
    // default. The cast below cannot lose bits because the range 0..65535 was already checked.
    const std::optional<long> value = configInRange(key, 0, MAX_16_BIT, what);
    if (!value) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(*value);
}

// "0.0.0.0:10100", "[::1]:10100".
std::string listenAddress(const Startup::Settings& settings)
{
    const bool ipv6 = settings.address.find(':') != std::string::npos;
    return (ipv6 ? "[" + settings.address + "]" : settings.address) + ":" + std::to_string(settings.port);
}

} // namespace

void Startup::run()
{
    const std::string& documentRoot = Config::getDocumentRoot();
    // Kept in a variable because warnWhenNoDocumentRoot also writes to standard error only when
    // this target is not "console".
    const std::string logTarget = Config::getVal<std::string>(CONFIGS::LOG_TARGET, CONFIGS::LOG_TARGET_DEFAULT);
    Util::setupLogging(logTarget, Config::getVal<std::string>(CONFIGS::LOG_LEVEL, CONFIGS::LOG_LEVEL_DEFAULT),
                       LOG_NAME, Config::getLogFileLimits(),
                       Util::logFolder(std::getenv(Util::LOGS_DIRECTORY_VARIABLE)));
    // Host, port and thread count are read first, so their range errors surface before any
    // database work. The TLS fields of this same object are filled later by readTlsSettings.
    Settings settings = readListenSettings();
    const DatabaseSettings database = DatabaseSettings::fromConfig();
    const std::shared_ptr<const DB::ConnectionConfig> connectionSettings =
        database.connectionConfig(*Config::getDBConfig());
    spdlog::info("Starting VelmoraHttp v{} ...", Version::CURRENT_VERSION);
    raiseOpenFileLimit();
    {
        // Made once, without retry; closed before serving: handlers open their own.
        DB::Connection connection(*connectionSettings);
        checkSchema(connection);
    }
    // TLS settings are read only after the schema check passes, so an incompatible database is
    // reported even when the TLS keys are also wrong.
    readTlsSettings(settings);
    logConfiguration(settings, documentRoot);
    warnWhenNoDocumentRoot(documentRoot, logTarget != "console");

    // settings.threads is never 0 here, because threadCount falls back first to the hardware count
    // and then to FALLBACK_THREADS.
    VelmoraHttp server(settings.address, settings.port, settings.threads, settings.ssl, settings.certificateChainFile,
                       settings.privateKeyFile, settings.passphrase);
    server.setDatabasePool(database.threads);
    server.setDatabaseConnection(connectionSettings);
    server.setContentRoots(ProgramSettings::getContentRoots(documentRoot));
    try {
        server.start();
    } catch (const VelmoraHttp::ListenError& e) {
        // The system's message gains the address tried, for example "Address already in use:
        // [::1]:10100 (set by ...)", so the operator sees which keys to change.
        throw std::runtime_error(std::string(e.what()) + ": " + listenAddress(settings) + " (set by \"" +
                                 CONFIGS::APP_SERVER_HOST + "\" and \"" + CONFIGS::APP_SERVER_PORT + "\")");
    }
}

Startup::Settings Startup::readListenSettings()
{
    Settings settings;
    settings.address = Config::getVal<std::string>(CONFIGS::APP_SERVER_HOST, CONFIGS::APP_SERVER_HOST_DEFAULT);
    // Whenever read16Bit gives no value, the port is DEFAULT_PORT, 10100.
    settings.port = read16Bit(CONFIGS::APP_SERVER_PORT, "port").value_or(DEFAULT_PORT);
    const std::optional<std::uint16_t> threads = read16Bit(CONFIGS::APP_SERVER_THREADS, "thread count");
    settings.threads = threadCount(threads, std::thread::hardware_concurrency());
    return settings;
}

std::uint16_t Startup::threadCount(std::optional<long> configured, unsigned hardware)
{
    // Only a positive configured count is taken as it is; 0 means "use the hardware". For example,
    // configured 0 on 8 cores gives 8, and a hardware count above 65535 is clamped to 65535 before
    // the cast.
    if (configured && *configured > 0) {
        return static_cast<std::uint16_t>(*configured);
    }
    std::uint16_t threads = static_cast<std::uint16_t>(std::min<unsigned>(hardware, MAX_16_BIT));
    // std::thread::hardware_concurrency returns 0 when it cannot tell, and then FALLBACK_THREADS,
    // 4, is used.
    if (threads == 0) {
        spdlog::warn("Got invalid hardware concurrency");
        threads = FALLBACK_THREADS;
    }
    spdlog::info("Using {} threads", threads);
    return threads;
}

void Startup::checkSchema(DB::Connection& connection)
{
    // One reading decides: a writer may start migrating right after it.
    const std::string stored = DBMigration::waitForSchemaVersion(connection);
    // An incompatible stored version is logged as critical and stops start-up with an exception,
    // before any listener exists.
    if (!DBMigration::isDBCompatible(stored)) {
        spdlog::critical("Current VelmoraHttp version is not compatible with underlying DB v{}",
                         Version::fromString(stored));
        throw std::runtime_error("In-compatible DB version");
    }
}

void Startup::readTlsSettings(Settings& settings)
{
    settings.certificateChainFile = Config::getVal<std::string>(CONFIGS::APP_SSL_CERT_FILE, "");
    // An empty certificate path by itself turns TLS off, and the key file and passphrase are then
    // left empty and never read.
    settings.ssl = !settings.certificateChainFile.empty();
    if (!settings.ssl) {
        return;
    }
    settings.privateKeyFile = Config::getVal<std::string>(CONFIGS::APP_SSL_PRIVATE_KEY_FILE, "");
    if (settings.privateKeyFile.empty()) {
        throw std::runtime_error("SSL cert file provided but private key file not set. Terminating...");
    }
    // The passphrase may stay empty; it is passed to the server unchanged.
    settings.passphrase = Config::getVal<std::string>(CONFIGS::APP_SSL_PRIVATE_KEY_PASSPHRASE, "");
}

void Startup::logConfiguration(const Settings& settings, const std::string& documentRoot)
{
    spdlog::info("Config:");
    spdlog::info("\t{:<15}: {}", "Bind Address", settings.address);
    spdlog::info("\t{:<15}: {}", "Port", settings.port);
    spdlog::info("\t{:<15}: {}", "Threads", settings.threads);
    spdlog::info("\t{:<15}: {}", "HTML/Doc root", documentRoot);
    spdlog::info("\t{:<15}: {}", "SSL Enabled", settings.ssl);
}

void Startup::warnWhenNoDocumentRoot(const std::string& documentRoot, bool alsoOnConsole)
{
    std::error_code ec;
    // The error_code overload keeps a missing or unreadable path from throwing. Any such error
    // counts as "not a folder", which only warns, and start-up goes on.
    if (std::filesystem::is_directory(documentRoot, ec)) {
        return;
    }
    const std::string warning = "HTML/Doc root " + documentRoot + " is not a folder: the front end's pages answer " +
                                "404. Set \"" + CONFIGS::APP_SERVER_DOC_ROOT + "\" to the folder of the front end";
    spdlog::warn("{}", warning);
    if (alsoOnConsole) {
        // The log goes to a file: the operator starting the server would not see it.
        std::cerr << "VelmoraHttp: warning: " << warning << std::endl;
    }
}

} // namespace Velmora::HTTP
