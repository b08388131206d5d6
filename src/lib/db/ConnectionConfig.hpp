#pragma once

#include <cstdint>
#include <string>

namespace Velmora::DB {

// Settings every database connection of a program is opened with; built once
// from the configuration (its getDBConfig) and shared by pointer between threads.
struct ConnectionConfig {
    std::string host = "localhost";
    std::uint16_t port = 0; // 0: the client library's default (local socket for "localhost")
    std::string user;
    std::string password;
    std::string database;
    std::string charset = "utf8mb4";
    bool autoReconnect = true;
    bool debug = false;
    // Seconds the client waits to connect, and for each read and write of a
    // statement, before it gives up with a lost connection; 0: no limit (the
    // client library's default).
    unsigned connectTimeoutSeconds = 0;
    unsigned readTimeoutSeconds = 0;
    unsigned writeTimeoutSeconds = 0;
};

// The SOCI connection string for these settings. It holds the password: never log it.
std::string sociConnectString(const ConnectionConfig& config);

} // namespace Velmora::DB
