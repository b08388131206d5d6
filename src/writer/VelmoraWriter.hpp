#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "WriterSettings.hpp"

namespace Velmora::DB {
class Connection;
}

namespace Velmora::LB {
class LeaderBoardServer;
}

namespace Velmora::AC {

class UDPInfoFetcher;

// The writer process: reads its settings, sets up logging and runs the
// race-server link. One object lives for the whole process, a local of main.
class VelmoraWriter {
public:
    // What the first stage of start() reads; everything after it runs on these.
    using StartupSettings = WriterSettings::Startup;

    // What the race-server link has counted (UDPInfoFetcher::Counters) and
    // its datagram queue.
    struct LinkCounts {
        std::uint64_t received = 0;
        std::uint64_t handled = 0;
        std::uint64_t failed = 0;
        std::uint64_t foreign = 0;
        std::uint64_t dropped = 0;
        std::uint64_t kernelDropped = 0;
        std::uint64_t queued = 0;
        std::uint64_t largestQueued = 0;
    };

    static constexpr const char* LOG_NAME = "velmora-writer";

    VelmoraWriter() = default;
    VelmoraWriter(const VelmoraWriter&) = delete;
    VelmoraWriter& operator=(const VelmoraWriter&) = delete;

    // Runs until the race-server link and the live leaderboard have ended.
    // Every failure leaves it as an exception with an English message.
    void start();

    // Reads the settings from Config::instance and server_cfg.ini; no logging set-up.
    static StartupSettings readStartupSettings();

    // Everything after the start banner: database, schema, the race-server
    // link threads and the live leaderboard's event loop on the calling thread.
    // Returns after stop(), with every thread it started joined. When a link
    // thread ends on an error (the UDP port cannot be bound, say), or the live
    // leaderboard cannot start, it stops the rest, joins every thread and
    // throws, so the process ends with status 1 and a supervisor restarts it.
    void runMainSequence(const StartupSettings& settings);

    // Ends the live leaderboard's event loop, so runMainSequence stops the
    // fetcher threads and returns. Any thread, any time (also before the loop runs).
    void stop();

    // The link's counts so far while runMainSequence runs, its final counts
    // after it; zeros before the link exists. Any thread.
    LinkCounts linkCounts() const;

    // Waits until the schema version is set, then upgrades the database when
    // this version does not accept it. Of writers started together exactly one
    // migrates; the others wait for it, then check the version again. Throws
    // "Migration failed" on any failure. `schemaWait`: how often a waiting
    // writer reads the version again (5 s).
    static void waitForSchemaAndMigrate(DB::Connection& connection);
    static void waitForSchemaAndMigrate(DB::Connection& connection, std::chrono::milliseconds schemaWait);

    // Cleared by a fetcher thread that ends on an error, and at shutdown.
    std::atomic<bool> running = true;

private:
    // One round: waits for a stored version and decides from that one reading
    // (another program may change it at any moment). True when it is accepted
    // now (after this writer migrated, or without a migration), false when
    // another program has begun migrating since it was read.
    static bool migrateWhenRequired(DB::Connection& connection, std::chrono::milliseconds schemaWait);

    friend class LinkCountsScope;
    // The live leaderboard's WebSocket server on the calling thread, until stop().
    void runLeaderBoardServer(const WriterSettings::Run& run, const std::shared_ptr<GameState>& gameState);

    friend class ServerRegistration;

    mutable std::mutex stopMutex; // also guards the link counts below
    bool stopRequested = false;
    LB::LeaderBoardServer* leaderBoardServer = nullptr;
    const UDPInfoFetcher* udpFetcher = nullptr;
    LinkCounts finalLinkCounts;
};

} // namespace Velmora::AC
