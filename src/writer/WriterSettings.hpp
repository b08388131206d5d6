#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "WriterDefaults.hpp"
#include "ac/GameState.hpp"
#include "ac/ServerConfig.hpp"
#include "content/ContentRoots.hpp"
#include "db/ConnectionConfig.hpp"
#include "lb/BroadcastInterval.hpp"
#include "util/Logging.hpp"

namespace Velmora::AC {

// Every configuration key the writer reads, with its default, in one place.
// The main sequence reads them once, in two stages (the second only once the
// database is connected and its schema checked, so a bad key of the second
// stage, such as "writer.http.port", is reported after a database failure,
// never before it), and hands each of its components what it needs through
// the constructor.
namespace WriterSettings {

// The first stage, before logging is set up: what everything later depends on.
struct Startup {
    std::string gamePath;
    // The game and cache folders as every content path takes them; a folder
    // the configuration lacks holds its error, thrown where it is first used.
    Util::ContentRoots roots;
    std::string acServerHost;
    ServerConfig serverConfig;
    std::uint16_t udpPort = 0;      // the race server's plugin port, requests go there
    std::uint16_t udpLocalPort = 0; // the writer's own port, the race server's packets arrive there
    // Where that port and its address are set, for an error that cannot take
    // them: " (the port is ...; the address is ...)".
    std::string udpLocalPortSetBy;
    std::shared_ptr<DB::ConnectionConfig> dbConfig;
    std::string cachePath; // absolute, normalised; exists and can be written
    std::string logTarget;
    std::string logLevel;
    Util::LogFileLimits logFileLimits;
    // Where the log files go (Util::logFolder): the raw packet logs too.
    std::filesystem::path logFolder;
};

// The WebSocket server's TLS files; TLS is on when a certificate is named.
struct Tls {
    std::string certFile;
    std::string keyFile;
    std::string passphrase;
    bool enabled() const { return !certFile.empty(); }
    // Throws "SSL cert file provided but private key file not set. Terminating..."
    void requireKeyFile() const;
};

// The second stage, once the database is ready: the race-server link, the game
// state and the live leaderboard.
struct Run {
    GameState::Settings gameState;
    std::int32_t realtimeIntervalMs = DEFAULT_REALTIME_INTERVAL_MS;
    bool acsmEnabled = false;
    // Where raw packet logs go ("packets" in the log folder); none unless "log.packets".
    std::optional<std::filesystem::path> packetLogFolder;
    std::string listenHost;
    std::int32_t broadcastIntervalMs = LB::DEFAULT_BROADCAST_INTERVAL_MS;
    Tls tls;
    // How long a stop goes on writing the received datagrams to the database.
    std::chrono::milliseconds shutdownDrain{DEFAULT_SHUTDOWN_DRAIN_MS};
};

// The race server as the writer's session rows name it: its name in
// server_cfg.ini and its plugin address, "<NAME>@<ac.server.host>:<port>", at
// most 255 characters. The same after a restart with the same configuration,
// on this host or another (a container created anew), and different for every
// race server of a league (each has a name of its own, and its own plugin
// port on a host).
std::string raceServerIdentity(const Startup& startup);
// The name earlier versions gave the same race server on this host:
// "<host name>/<ac.server.host>:<port>". Rows they wrote are found by it.
std::string formerRaceServerIdentity(const Startup& startup);

// The keys without a default that the writer needs ("game.path",
// "database.password", "app.server.cache.path", "writer.http.port"): one error
// names every absent one, so an operator mends them in one go.
void requireKeys();
// Throws the missing-key or wrong-type error of a required key, and refuses
// ports outside their range naming the key.
Startup readStartup();
// "writer.http.port" 0 selects the writer's UDP port. Logs whether lap telemetry is
// enabled, and the time a stop has to write the queue (a negative one counts as 0). Throws for a missing or out-of-range "writer.http.port".
Run readRun(const Startup& startup);
// The game state's switches read from the configuration ("app.live.session.
// feed.show.chat", "ac.server.update.driver.name", the event team flags).
void readGameStateSwitches(GameState::Settings& settings);

} // namespace WriterSettings

} // namespace Velmora::AC
