#pragma once

#include <memory>

namespace Velmora::DB {
struct ConnectionConfig;
}

namespace Velmora::HTTP {

// How the web server uses the database (keys app.server.db.*): the threads
// that do its database work, and the time-outs of every connection it opens,
// so a database that hangs or a network path that drops answers a request 500
// within seconds instead of holding it for minutes.
struct DatabaseSettings {
    // Time-outs are at most an hour; 0 means the client library's own (none).
    static constexpr long MAX_TIMEOUT_S = 3600;

    unsigned threads = 0; // 0: as many as the web server has I/O threads
    unsigned connectTimeoutSeconds = 0;
    unsigned readTimeoutSeconds = 0;
    unsigned writeTimeoutSeconds = 0;

    // Read from the installed configuration, with the defaults of CONFIGS. A
    // value out of range is refused naming its key (std::runtime_error).
    static DatabaseSettings fromConfig();

    // The database settings `base` (the configuration's, read at start-up)
    // with these time-outs.
    std::shared_ptr<DB::ConnectionConfig> connectionConfig(const DB::ConnectionConfig& base) const;
};

} // namespace Velmora::HTTP
