/*
 * Reads the app.server.db keys through configInRange, where an absent key takes its fallback, and
 * builds each connection's settings from the start-up configuration with these time-outs.
 */
#include "DatabaseSettings.hpp"

#include <cstdint>
#include <limits>

#include "config/ConfigRange.hpp"
#include "config/Configs.hpp"
#include "db/ConnectionConfig.hpp"

namespace Velmora::HTTP {

namespace {

unsigned timeout(const std::string& key, long fallback)
{
    // Any whole number of seconds from 0 to MAX_TIMEOUT_S, 3600, is taken.
    return static_cast<unsigned>(
        configInRange(key, 0, DatabaseSettings::MAX_TIMEOUT_S, "number of seconds").value_or(fallback));
}

} // namespace

DatabaseSettings DatabaseSettings::fromConfig()
{
    DatabaseSettings settings;
    // Up to 65535 threads; an absent key gives 0, which the header reads as one per I/O thread.
    settings.threads = static_cast<unsigned>(
        configInRange(CONFIGS::APP_SERVER_DB_THREADS, 0, std::numeric_limits<std::uint16_t>::max(), "thread count")
            .value_or(0));
    settings.connectTimeoutSeconds =
        timeout(CONFIGS::APP_SERVER_DB_CONNECT_TIMEOUT_S, CONFIGS::APP_SERVER_DB_CONNECT_TIMEOUT_S_DEFAULT);
    settings.readTimeoutSeconds =
        timeout(CONFIGS::APP_SERVER_DB_READ_TIMEOUT_S, CONFIGS::APP_SERVER_DB_READ_TIMEOUT_S_DEFAULT);
    settings.writeTimeoutSeconds =
        timeout(CONFIGS::APP_SERVER_DB_WRITE_TIMEOUT_S, CONFIGS::APP_SERVER_DB_WRITE_TIMEOUT_S_DEFAULT);
    return settings;
}

std::shared_ptr<DB::ConnectionConfig> DatabaseSettings::connectionConfig(const DB::ConnectionConfig& base) const
{
    // A copy, so `base` stays as it is; only the three time-outs are replaced.
    auto config = std::make_shared<DB::ConnectionConfig>(base);
    config->connectTimeoutSeconds = connectTimeoutSeconds;
    config->readTimeoutSeconds = readTimeoutSeconds;
    config->writeTimeoutSeconds = writeTimeoutSeconds;
    return config;
}

} // namespace Velmora::HTTP
