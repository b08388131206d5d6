/*
 * Reads the writer's configuration keys into the two stage structs. readStartup checks the game
 * folder, reads server_cfg.ini and resolves both UDP ports, letting a key override the file's
 * value. readRun takes that Startup (its roots, UDP ports and log folder) and fills the game
 * state, leaderboard, TLS and shutdown settings, so it must run after it. Absent optional keys
 * take the defaults of WriterDefaults.hpp, CONFIGS or LB. Out-of-range ports and unusable folders
 * throw std::runtime_error with a message that names the key.
 */
#include "WriterSettings.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include <unistd.h>

#include <spdlog/spdlog.h>

#include "config/Config.hpp"
#include "config/Configs.hpp"
#include "config/RequiredKeys.hpp"
#include "content/ContentPaths.hpp"
#include "model/Tables.hpp"
#include "program/ProgramSettings.hpp"
#include "util/Logging.hpp"
#include "util/FileUtil.hpp"
#include "util/Util.hpp"
#include "content/ContentRoots.hpp"

namespace Velmora::AC::WriterSettings {

namespace {

// The highest value a std::uint16_t port holds; anything above would be cut by the casts below.
constexpr long MAX_PORT = 65535;

// Carries whether a key chose the port, so udpLocalPortSetBy can point an operator at the right
// source.
struct ChosenPort {
    std::uint16_t port = 0;
    bool configured = false; // set by the key, not taken from server_cfg.ini
};

// The port configured under `key`, or `fromServerConfig` (checked by its
// reader) when the key is absent.
ChosenPort effectivePort(const std::string& key, std::int32_t fromServerConfig)
{
    // Empty when the key is absent.
    const std::optional<long> configured = Config::getValPtr<long>(key);
    // 0, like a missing key, means "take the port of server_cfg.ini".
    if (!configured || *configured == 0) {
        return {static_cast<std::uint16_t>(fromServerConfig), false};
    }
    // Taking the low 16 bits would turn 0 or 65536 into a port nobody asked for.
    if (*configured < 1 || *configured > MAX_PORT) {
        // Both ends are refused: -1 fails the first test and 70000 the second, and each throws
        // with the key's name.
        throw std::runtime_error("\"" + key + "\" value " + std::to_string(*configured) +
                                 " is not a port between 1 and 65535. Leave it out or set 0 to use the port of "
                                 "server_cfg.ini. Shutting down...");
    }
    // For example, a key set to 9600 gives {9600, true}.
    return {static_cast<std::uint16_t>(*configured), true};
}

// Where the writer's own UDP port comes from: its key, else the port of
// UDP_PLUGIN_ADDRESS in server_cfg.ini (where the race server sends to); the
// address is always the race server's host.
std::string udpLocalPortSetBy(bool configured, const std::filesystem::path& serverConfigFile)
{
    // The text points at the key when it set the port, else at UDP_PLUGIN_ADDRESS in the given
    // server_cfg.ini path while still naming the key as the override.
    const std::string key = "\"" + std::string(CONFIGS::AC_SERVER_UDP_LOCAL_PORT) + "\"";
    const std::string port =
        configured ? key : "UDP_PLUGIN_ADDRESS's in " + serverConfigFile.string() + ", unless " + key + " sets one";
    return " (the port is " + port + "; the address is \"" + std::string(CONFIGS::AC_SERVER_HOST) + "\")";
}

// A key that is absent yields `defaultValue`.
bool flag(const std::string& key, bool defaultValue)
{
    return Config::getValPtr<bool>(key).value_or(defaultValue);
}

std::string liveBaseUrl()
{
    const std::string publicHost =
        Config::getVal<std::string>(CONFIGS::APP_SERVER_PUBLIC_HOST, CONFIGS::APP_SERVER_PUBLIC_HOST_DEFAULT);
    const auto webPort =
        static_cast<std::uint16_t>(Config::getValPtr<long>(CONFIGS::APP_SERVER_PORT).value_or(DEFAULT_WEB_PORT));
    return publicHost.empty() ? "" : "http://" + publicHost + ":" + std::to_string(webPort);
}

// Unlike effectivePort, 0 is accepted here and means "share the writer's UDP port": 0 with
// udpLocalPort 9600 gives 9600. The key has no default because requireKeys demands it.
std::int32_t leaderBoardPort(std::uint16_t udpLocalPort)
{
    const long port = Config::getVal<long>(CONFIGS::WRITER_HTTP_PORT);
    if (port < 0 || port > MAX_PORT) {
        throw std::runtime_error("\"" + std::string(CONFIGS::WRITER_HTTP_PORT) + "\" value " + std::to_string(port) +
                                 " is not a port between 0 and 65535 (0: the writer's UDP port). Shutting down...");
    }
    return port == 0 ? udpLocalPort : static_cast<std::int32_t>(port);
}

// Why the configured game folder cannot be the race server's; empty when it can.
std::string gameFolderProblem(const std::filesystem::path& game)
{
    // The error_code overload turns a failed status into a message instead of an exception.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(game, error);
    // A "no such file" error is not treated as a read failure; it falls through to the exists test
    // and is reported as "does not exist".
    if (error && !Util::meansNoSuchFile(error)) {
        return "it cannot be read (" + error.message() + ")";
    }
    if (!std::filesystem::exists(status)) {
        return "it does not exist";
    }
    return std::filesystem::is_directory(status) ? "" : "it is not a folder";
}

// server_cfg.ini is the first file read from the game folder: a wrong
// "game.path" is reported as that key's fault, not only as a missing file.
ServerConfig readServerConfig(const Util::ContentRoots& roots)
{
    // The folder is checked before the file, so a wrong game.path is reported as the key's fault
    // rather than only as a missing server_cfg.ini.
    const std::filesystem::path game = roots.game();
    const std::string hint = "\"" + std::string(CONFIGS::GAME_PATH) +
                             "\" must name the race server's folder, which holds cfg/server_cfg.ini";
    if (const std::string problem = gameFolderProblem(game); !problem.empty()) {
        throw std::runtime_error("\"" + std::string(CONFIGS::GAME_PATH) + "\" names the folder " + game.string() +
                                 ", which cannot be used: " + problem + " (" + hint + "). Shutting down...");
    }
    const std::filesystem::path file = Util::constructServerConfigPath(roots);
    std::error_code error;
    // Only a file that is certainly absent throws here. Another error, such as a permission error,
    // falls through to fromIniFile.
    if (!std::filesystem::exists(file, error) && (!error || Util::meansNoSuchFile(error))) {
        throw std::runtime_error("Cannot open file: " + file.string() + " (" + hint + "; it names " + game.string() +
                                 "). Shutting down...");
    }
    return ServerConfig::fromIniFile(file.string());
}

// The key file and passphrase are read only when a certificate is named; otherwise they stay
// empty. Whether the key is present is checked separately by requireKeyFile.
Tls readTls()
{
    Tls tls;
    tls.certFile = Config::getVal<std::string>(CONFIGS::APP_SSL_CERT_FILE, "");
    if (tls.enabled()) {
        tls.keyFile = Config::getVal<std::string>(CONFIGS::APP_SSL_PRIVATE_KEY_FILE, "");
        tls.passphrase = Config::getVal<std::string>(CONFIGS::APP_SSL_PRIVATE_KEY_PASSPHRASE, "");
    }
    return tls;
}

} // namespace

// Never throws while TLS is off, whatever the key file holds.
void Tls::requireKeyFile() const
{
    if (enabled() && keyFile.empty()) {
        throw std::runtime_error("SSL cert file provided but private key file not set. Terminating...");
    }
}

// For example, name "Sprint", host "h" and port 9600 give "Sprint@h:9600", cut to the race_server
// column's width.
std::string raceServerIdentity(const Startup& startup)
{
    return DB::fitted<Model::session_t_::race_server>(startup.serverConfig.name + "@" + startup.acServerHost + ":" +
                                                      std::to_string(startup.udpPort));
}

std::string formerRaceServerIdentity(const Startup& startup)
{
    std::array<char, 256> host{};
    // Passing size - 1 keeps the zero-filled last byte, so the name is terminated even when
    // gethostname truncates it. A failure gives an empty host and "/<host>:<port>".
    if (::gethostname(host.data(), host.size() - 1) != 0) {
        host[0] = '\0';
    }
    return DB::fitted<Model::session_t_::race_server>(std::string(host.data()) + "/" + startup.acServerHost + ":" +
                                                      std::to_string(startup.udpPort));
}

// requireConfigKeys reports every absent one of these four keys in one error.
void requireKeys()
{
    requireConfigKeys(
        {CONFIGS::GAME_PATH, CONFIGS::DATABASE_PASSWORD, CONFIGS::APP_SERVER_CACHE_PATH, CONFIGS::WRITER_HTTP_PORT});
}

// The order matters: roots before readServerConfig, and server_cfg.ini before the ports, because
// both ports fall back to its values.
Startup readStartup()
{
    Startup settings;
    settings.gamePath = Config::getAbsoluteGamePath();
    settings.acServerHost = Config::getVal<std::string>(CONFIGS::AC_SERVER_HOST, CONFIGS::AC_SERVER_HOST_DEFAULT);
    settings.roots = ProgramSettings::getContentRoots();
    settings.serverConfig = readServerConfig(settings.roots);
    // The file names its ports from the race server's side. The port the race server listens on
    // (udpPluginLocalPort) is where the writer sends requests, and the port it sends to
    // (udpPluginPort) becomes the writer's own local port.
    settings.udpPort = effectivePort(CONFIGS::AC_SERVER_UDP_PORT, settings.serverConfig.udpPluginLocalPort).port;
    const ChosenPort local = effectivePort(CONFIGS::AC_SERVER_UDP_LOCAL_PORT, settings.serverConfig.udpPluginPort);
    settings.udpLocalPort = local.port;
    // Only the local port's source is recorded, for errors raised later when it cannot be bound or
    // used.
    settings.udpLocalPortSetBy =
        udpLocalPortSetBy(local.configured, Util::constructServerConfigPath(settings.roots));
    settings.dbConfig = Config::getDBConfig();
    // Every session writes track maps and pit boundaries there: better refused now than at the first session.
    settings.cachePath = Config::getAbsoluteCachePath();
    Util::requireWritableFolder(settings.cachePath, CONFIGS::APP_SERVER_CACHE_PATH);
    settings.logTarget = Config::getVal<std::string>(CONFIGS::LOG_TARGET, CONFIGS::LOG_TARGET_DEFAULT);
    settings.logLevel = Config::getVal<std::string>(CONFIGS::LOG_LEVEL, CONFIGS::LOG_LEVEL_DEFAULT);
    settings.logFileLimits = Config::getLogFileLimits();
    // Util::logFolder receives the raw std::getenv result, which may be null when the variable is
    // unset.
    settings.logFolder = Util::logFolder(std::getenv(Util::LOGS_DIRECTORY_VARIABLE));
    return settings;
}

// Shown chat defaults to false. The other switches take their CONFIGS defaults when their keys are
// absent.
void readGameStateSwitches(GameState::Settings& settings)
{
    settings.showChat = flag(CONFIGS::APP_LIVE_SESSION_FEED_SHOW_CHAT, false);
    settings.updateDriverName =
        flag(CONFIGS::AC_SERVER_UPDATE_DRIVER_NAME, CONFIGS::AC_SERVER_UPDATE_DRIVER_NAME_DEFAULT);
    settings.teamEvent = flag(CONFIGS::AC_SERVER_EVENT_TEAM_ENABLE, CONFIGS::AC_SERVER_EVENT_TEAM_ENABLE_DEFAULT);
    settings.liveryPreview = flag(CONFIGS::AC_SERVER_EVENT_TEAM_LIVERY_PREVIEW_ENABLE,
                                  CONFIGS::AC_SERVER_EVENT_TEAM_LIVERY_PREVIEW_ENABLE_DEFAULT);
    settings.useNumber =
        flag(CONFIGS::AC_SERVER_EVENT_TEAM_USE_NUMBER, CONFIGS::AC_SERVER_EVENT_TEAM_USE_NUMBER_DEFAULT);
}

// Fills the game state first, then the UDP, packet-log, leaderboard, TLS and shutdown settings. It
// throws only through leaderBoardPort.
Run readRun(const Startup& startup)
{
    Run settings;
    GameState::Settings& game = settings.gameState;
    game.roots = startup.roots;
    game.overrides = ProgramSettings::getOverrides();
    // The event name is cut to the event name column here, where it enters.
    game.eventName = DB::fitted<Model::event_t_::name>(
        Config::getVal<std::string>(CONFIGS::AC_SERVER_EVENT_NAME, CONFIGS::AC_SERVER_EVENT_NAME_DEFAULT));
    game.liveBaseUrl = liveBaseUrl();
    // The long value is cast to 32 bits without a range check here.
    settings.realtimeIntervalMs =
        static_cast<std::int32_t>(Config::getValPtr<long>(CONFIGS::AC_SERVER_UDP_REALTIME_UPDATE_INTERVAL_MS)
                                      .value_or(DEFAULT_REALTIME_INTERVAL_MS));
    game.leaderBoardPort = leaderBoardPort(startup.udpLocalPort);
    game.raceServer = raceServerIdentity(startup);
    // Exactly one former identity is recorded: the one built from this host's name.
    game.formerRaceServerNames = {formerRaceServerIdentity(startup)};
    // Lap telemetry is on unless the key turns it off.
    game.lapTelemetryEnabled = flag(CONFIGS::AC_SERVER_EVENT_LAP_TELEMETRY_ENABLE, true);
    spdlog::info(game.lapTelemetryEnabled ? "Lap telemetry enabled" : "Lap telemetry disabled");
    readGameStateSwitches(game);

    settings.acsmEnabled = flag(CONFIGS::AC_SERVER_UDP_USE_ACSM_UDP, CONFIGS::AC_SERVER_UDP_USE_ACSM_UDP_DEFAULT);
    if (flag(CONFIGS::LOG_PACKETS, CONFIGS::LOG_PACKETS_DEFAULT)) {
        // packetLogFolder stays std::nullopt unless the flag is set, so no packet logs are
        // written.
        settings.packetLogFolder = startup.logFolder / "packets";
    }
    settings.listenHost = Config::getVal<std::string>(CONFIGS::WRITER_HTTP_HOST, CONFIGS::WRITER_HTTP_HOST_DEFAULT);
    // A value that is not positive is replaced by the default where the timer is armed.
    settings.broadcastIntervalMs = static_cast<std::int32_t>(
        Config::getValPtr<long>(CONFIGS::WRITER_HTTP_LEADERBOARD_BROADCAST_INTERVAL_MS)
            .value_or(LB::DEFAULT_BROADCAST_INTERVAL_MS));
    settings.tls = readTls();
    const long drainMs = Config::getValPtr<long>(CONFIGS::WRITER_SHUTDOWN_DRAIN_TIMEOUT_MS)
                             .value_or(DEFAULT_SHUTDOWN_DRAIN_MS);
    // A negative drain is clamped to zero: -5 gives 0 ms, so a stop writes nothing more from the
    // queue.
    settings.shutdownDrain = std::chrono::milliseconds(std::max(drainMs, 0L));
    spdlog::info("On SIGTERM or SIGINT, what was received is written to the database for up to {} ms",
                 settings.shutdownDrain.count());
    return settings;
}

} // namespace Velmora::AC::WriterSettings
