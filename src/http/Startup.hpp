#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Velmora::DB {
class Connection;
}

namespace Velmora::HTTP {

// The start-up of VelmoraHttp once its configuration is installed
// (Config::instance): document root, logging, listen settings, the database
// check, TLS settings, then serving. Runs on the main thread before any other
// thread of the program exists; every failure is an exception with an
// English message that never holds a password or passphrase.
class Startup {
public:
    static constexpr const char* LOG_NAME = "velmora-http";
    static constexpr std::uint16_t DEFAULT_PORT = 10100;
    // Used when the hardware reports no concurrency.
    static constexpr std::uint16_t FALLBACK_THREADS = 4;

    struct Settings {
        std::string address;
        std::uint16_t port = DEFAULT_PORT;
        std::uint16_t threads = 1;
        bool ssl = false;
        std::string certificateChainFile;
        std::string privateKeyFile;
        std::string passphrase;
    };

    Startup() = delete;

    // Everything after the configuration file was parsed; serves until the
    // process ends (or the server's run returns).
    static void run();

    // Listen address, port and thread count. A port outside 0..65535 or a
    // thread count outside 0..65535 is refused naming its key.
    static Settings readListenSettings();
    // `configured` when it is 1 or more, else the hardware's count (logged), 4 when that is 0.
    static std::uint16_t threadCount(std::optional<long> configured, unsigned hardware);
    // Waits for a stored schema version, then refuses one this version does not accept.
    static void checkSchema(DB::Connection& connection);
    // The TLS settings; a certificate without a private key file is refused.
    static void readTlsSettings(Settings& settings);
    // "Config:" and the effective settings, never the TLS files or passphrase.
    static void logConfiguration(const Settings& settings, const std::string& documentRoot);
    // A warning naming the folder and "app.server.doc.root" when the document
    // root is not a folder; also on standard error when `alsoOnConsole`.
    static void warnWhenNoDocumentRoot(const std::string& documentRoot, bool alsoOnConsole);
};

} // namespace Velmora::HTTP
