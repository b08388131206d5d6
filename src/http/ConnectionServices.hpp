#pragma once

#include <chrono>

namespace Velmora::Util {
class LogRateLimiter;
}

namespace Velmora::HTTP {

class ConnectionRegistry;
class DatabasePool;
struct ServerResources;

// What every connection of the web server shares with the server that
// accepted it; the server outlives them all.
struct ConnectionServices {
    // Reading, handling and writing one request (and a TLS handshake) must end within this time.
    std::chrono::steady_clock::duration requestTimeout;
    // Lines about single connections and requests: a few a minute in full, then a count.
    Util::LogRateLimiter& lines;
    // Where requests that need the database are handled.
    DatabasePool& databasePool;
    // The open connections, for making room near the open-file limit.
    ConnectionRegistry& connections;
    // What the requests' handlers share.
    const ServerResources& resources;
};

} // namespace Velmora::HTTP
