#include "VelmoraWriter.hpp"

#include <spdlog/spdlog.h>

#include "config/Config.hpp"
#include "config/Configs.hpp"
#include "util/Logging.hpp"
#include "util/Util.hpp"
#include "version/Version.hpp"

namespace Velmora::AC {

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
    settings.udpPort = effectivePort(Config::getValPtr<long>(CONFIGS::AC_SERVER_UDP_PORT),
                                     settings.serverConfig.udpPluginLocalPort);
    settings.udpLocalPort = effectivePort(Config::getValPtr<long>(CONFIGS::AC_SERVER_UDP_LOCAL_PORT),
                                          settings.serverConfig.udpPluginPort);
    settings.dbConfig = Config::getDBConfig();
    settings.logTarget = Config::getVal<std::string>(CONFIGS::LOG_TARGET, CONFIGS::LOG_TARGET_DEFAULT);
    settings.logLevel = Config::getVal<std::string>(CONFIGS::LOG_LEVEL, CONFIGS::LOG_LEVEL_DEFAULT);
    return settings;
}

std::uint16_t VelmoraWriter::effectivePort(std::optional<long> configured, std::int32_t fromServerConfig)
{
    const auto port = static_cast<std::uint16_t>(static_cast<unsigned long>(configured.value_or(0)) & 0xFFFFu);
    return port != 0 ? port : static_cast<std::uint16_t>(static_cast<std::uint32_t>(fromServerConfig) & 0xFFFFu);
}

void VelmoraWriter::runMainSequence(const StartupSettings& settings)
{
    // The database, the race-server link and the live leaderboard are not part
    // of this build yet: say so and end cleanly.
    spdlog::warn("Race server {} (UDP port {}, local port {}): database, UDP link and live leaderboard are not "
                 "running in this build. Stopping VelmoraWriter",
                 settings.acServerHost, settings.udpPort, settings.udpLocalPort);
}

} // namespace Velmora::AC
