/*
 * Defines each config.toml key as an inline std::string, so every translation unit that includes
 * this header shares one object. Next to the keys are the defaults that callers hand to Config's
 * getters. String defaults are std::string, while numeric and boolean defaults are constexpr,
 * matching the types getVal and getValPtr return.
 */
#pragma once

#include <string>

// Every key of config.toml and the defaults that are constants. Each key is its
// section's prefix followed by a suffix that starts with a dot; the prefixes are
// defined first so they exist before the keys built from them.
namespace Velmora::CONFIGS {

inline const std::string PREFIX_APP_SERVER = "app.server";
inline const std::string PREFIX_APP_LIVE = "app.live";
// Serves as the prefix of the three SSL keys below.
inline const std::string APP_SSL = "app.ssl";
inline const std::string PREFIX_WRITER = "writer";
inline const std::string PREFIX_WRITER_HTTP = "writer.http";
inline const std::string PREFIX_LOG = "log";
inline const std::string PREFIX_AC_SERVER = "ac.server";
inline const std::string PREFIX_AC_SERVER_EVENT = "ac.server.event";
inline const std::string PREFIX_AC_SERVER_EVENT_TEAM = "ac.server.event.team";
inline const std::string PREFIX_DATABASE = "database";
inline const std::string PREFIX_OVERRIDES = "overrides";

// Has no section prefix and no default. getAbsoluteGamePath reads it with getVal, so a config
// without it stops start-up.
inline const std::string GAME_PATH = "game.path";

inline const std::string APP_SERVER_HOST = PREFIX_APP_SERVER + ".host";
inline const std::string APP_SERVER_HOST_DEFAULT = "0.0.0.0";
inline const std::string APP_SERVER_PUBLIC_HOST = PREFIX_APP_SERVER + ".public.host";
inline const std::string APP_SERVER_PUBLIC_HOST_DEFAULT;
inline const std::string APP_SERVER_PORT = PREFIX_APP_SERVER + ".port";
// Read as a required key by getAbsoluteCachePath and normalised to an absolute path.
inline const std::string APP_SERVER_CACHE_PATH = PREFIX_APP_SERVER + ".cache.path";
inline const std::string APP_SERVER_DOC_ROOT = PREFIX_APP_SERVER + ".doc.root";
// resolveDocumentRoot compares against this exact text to decide whether to place the root under
// the working directory.
inline const std::string APP_SERVER_DOC_ROOT_DEFAULT = "html";
inline const std::string APP_SERVER_THREADS = PREFIX_APP_SERVER + ".threads";
// The web server's database work: its threads and its connections' time-outs (seconds).
inline const std::string APP_SERVER_DB_THREADS = PREFIX_APP_SERVER + ".db.threads";
inline const std::string APP_SERVER_DB_CONNECT_TIMEOUT_S = PREFIX_APP_SERVER + ".db.connect.timeout.s";
// Each time-out key is paired with a constexpr long default in the unit its suffix names, here
// seconds.
inline constexpr long APP_SERVER_DB_CONNECT_TIMEOUT_S_DEFAULT = 5;
inline const std::string APP_SERVER_DB_READ_TIMEOUT_S = PREFIX_APP_SERVER + ".db.read.timeout.s";
inline constexpr long APP_SERVER_DB_READ_TIMEOUT_S_DEFAULT = 10;
inline const std::string APP_SERVER_DB_WRITE_TIMEOUT_S = PREFIX_APP_SERVER + ".db.write.timeout.s";
inline constexpr long APP_SERVER_DB_WRITE_TIMEOUT_S_DEFAULT = 10;

inline const std::string APP_LIVE_SESSION_FEED_SHOW_CHAT = PREFIX_APP_LIVE + ".session.feed.show.chat";

inline const std::string APP_SSL_CERT_FILE = APP_SSL + ".cert.file";
inline const std::string APP_SSL_PRIVATE_KEY_FILE = APP_SSL + ".private.key.file";
inline const std::string APP_SSL_PRIVATE_KEY_PASSPHRASE = APP_SSL + ".private.key.passphrase";

inline const std::string WRITER_HTTP_PORT = PREFIX_WRITER_HTTP + ".port";
// Address the live leaderboard's WebSocket server listens on.
inline const std::string WRITER_HTTP_HOST = PREFIX_WRITER_HTTP + ".host";
inline const std::string WRITER_HTTP_HOST_DEFAULT = "0.0.0.0";
inline const std::string WRITER_HTTP_LEADERBOARD_BROADCAST_INTERVAL_MS =
    PREFIX_WRITER_HTTP + ".leaderboard.broadcast.interval.ms";
// How long a stopping writer goes on writing what it has received to the database.
inline const std::string WRITER_SHUTDOWN_DRAIN_TIMEOUT_MS = PREFIX_WRITER + ".shutdown.drain.timeout.ms";

inline const std::string LOG_TARGET = PREFIX_LOG + ".target";
inline const std::string LOG_TARGET_DEFAULT = "file";
inline const std::string LOG_LEVEL = PREFIX_LOG + ".level";
inline const std::string LOG_LEVEL_DEFAULT = "info";
// Has no default constant; getDBConfig reads it as a boolean and falls back to false.
inline const std::string LOG_DB_DEBUG = PREFIX_LOG + ".db.debug";
inline const std::string LOG_PACKETS = PREFIX_LOG + ".packets";
inline constexpr bool LOG_PACKETS_DEFAULT = false;
// The log file is rotated at this size, keeping this many earlier files.
inline const std::string LOG_FILE_MAX_SIZE_MB = PREFIX_LOG + ".file.max.size.mb";
// The default goes through the same range check, so it has to stay within 1 to 1048576.
inline constexpr long LOG_FILE_MAX_SIZE_MB_DEFAULT = 100;
inline const std::string LOG_FILE_MAX_FILES = PREFIX_LOG + ".file.max.files";
// Must stay within 1 to 1000, the range getLogFileLimits enforces on defaults as well.
inline constexpr long LOG_FILE_MAX_FILES_DEFAULT = 5;

inline const std::string AC_SERVER_HOST = PREFIX_AC_SERVER + ".host";
inline const std::string AC_SERVER_HOST_DEFAULT = "127.0.0.1";
inline const std::string AC_SERVER_UPDATE_DRIVER_NAME = PREFIX_AC_SERVER + ".update.driver.name";
inline constexpr bool AC_SERVER_UPDATE_DRIVER_NAME_DEFAULT = false;
inline const std::string AC_SERVER_UDP_PORT = PREFIX_AC_SERVER + ".udp.port";
inline const std::string AC_SERVER_UDP_LOCAL_PORT = PREFIX_AC_SERVER + ".udp.local.port";
inline const std::string AC_SERVER_UDP_USE_ACSM_UDP = PREFIX_AC_SERVER + ".udp.use.acsm.udp";
inline constexpr bool AC_SERVER_UDP_USE_ACSM_UDP_DEFAULT = false;
inline const std::string AC_SERVER_UDP_REALTIME_UPDATE_INTERVAL_MS =
    PREFIX_AC_SERVER + ".udp.realtime.update.interval.ms";

inline const std::string AC_SERVER_EVENT_LAP_TELEMETRY_ENABLE = PREFIX_AC_SERVER_EVENT + ".lap.telemetry.enable";
inline const std::string AC_SERVER_EVENT_NAME = PREFIX_AC_SERVER_EVENT + ".name";
inline const std::string AC_SERVER_EVENT_NAME_DEFAULT;

inline const std::string AC_SERVER_EVENT_TEAM_ENABLE = PREFIX_AC_SERVER_EVENT_TEAM + ".enable";
inline constexpr bool AC_SERVER_EVENT_TEAM_ENABLE_DEFAULT = false;
inline const std::string AC_SERVER_EVENT_TEAM_USE_NUMBER = PREFIX_AC_SERVER_EVENT_TEAM + ".use.number";
inline constexpr bool AC_SERVER_EVENT_TEAM_USE_NUMBER_DEFAULT = false;
inline const std::string AC_SERVER_EVENT_TEAM_LIVERY_PREVIEW_ENABLE =
    PREFIX_AC_SERVER_EVENT_TEAM + ".livery.preview.enable";
inline constexpr bool AC_SERVER_EVENT_TEAM_LIVERY_PREVIEW_ENABLE_DEFAULT = false;

inline const std::string DATABASE_HOST = PREFIX_DATABASE + ".host";
// Also decides whether the port is read: getDBConfig reads database.port only when the host
// differs from this text.
inline const std::string DATABASE_HOST_DEFAULT = "localhost";
// Has no default constant; for a non-local host an absent port becomes 0.
inline const std::string DATABASE_PORT = PREFIX_DATABASE + ".port";
inline const std::string DATABASE_USER = PREFIX_DATABASE + ".user";
inline const std::string DATABASE_USER_DEFAULT = "velmora";
inline const std::string DATABASE_SCHEMA = PREFIX_DATABASE + ".schema";
inline const std::string DATABASE_SCHEMA_DEFAULT = "velmora";
// Required, with no default. getDBConfig reads it with getVal, whose errors name only the key and
// the type found, never the value.
inline const std::string DATABASE_PASSWORD = PREFIX_DATABASE + ".password";

inline const std::string OVERRIDES_CAR_CLASS = PREFIX_OVERRIDES + ".car.class";
inline const std::string OVERRIDES_USER_COUNTRY = PREFIX_OVERRIDES + ".user.country";

} // namespace Velmora::CONFIGS
