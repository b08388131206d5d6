#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ac/HeldSession.hpp"
#include "ac/PacketLogging.hpp"
#include "util/LogRateLimiter.hpp"

namespace Velmora::DB {
class Connection;
}

namespace Velmora::AC {

class GameState;

// Reads the race server's session log under <game path>/logs/session for the
// sector times and tyre changes that the plugin protocol does not carry
// (without the ACSM extension). start() runs on the log thread: it waits for a
// log file written after it started, reads it from its first line, follows
// what is appended and moves to the newest file when the race server restarts.
//
// A line is taken only once its line end (LF, CRLF or CR) has arrived; a line
// that does not parse is skipped with a warning. While it finds no log to
// read and the folder holds none the race server wrote during the held
// session, it warns once per session: its laps go without sectors and tyres.
//
// Threads: the log thread only. Locks: none of its own; each game-state
// handler it calls takes the game state's lock for that call.
class LogInfoFetcher : public PacketLogging {
public:
    using FileTime = std::filesystem::file_time_type;

    LogInfoFetcher(const std::string& gamePath, std::shared_ptr<GameState> gameState,
                   std::unique_ptr<DB::Connection> connection, std::atomic<bool>& running,
                   std::optional<std::filesystem::path> packetLogFolder);
    ~LogInfoFetcher() override;
    LogInfoFetcher(const LogInfoFetcher&) = delete;
    LogInfoFetcher& operator=(const LogInfoFetcher&) = delete;

    // Body of the log thread; returns when `running` is cleared, on a read
    // error, or after an error (which clears `running`).
    void start();

    // The regular file of `directory` with the newest last-write time later
    // than `since`; none when there is no such file.
    static std::optional<std::filesystem::path> newestFileSince(const std::filesystem::path& directory,
                                                                FileTime since);

    // Takes bytes read from the log; every complete line goes to handleLine,
    // made valid UTF-8. True when at least one complete line was taken.
    bool feed(std::string_view bytes);
    // Forgets a partial line, for a new file.
    void resetLines();

    // How long the reader waits at the end of the file and between directory
    // scans (3 s); tests shorten it.
    void setPollInterval(std::chrono::milliseconds interval) { pollInterval = interval; }
    const std::string& logDirectoryPath() const { return logDirectory; }
    const std::string& currentLogFilePath() const { return currentLogFile; }

protected:
    // One complete line without its line end.
    void handleLine(const std::string& line);
    // The game-state calls (each takes the game state's lock itself).
    virtual void onSectorTime(std::uint8_t carId, std::int32_t split, std::int32_t timeMs);
    virtual void onTyreChange(std::uint8_t carId, const std::string& compound);
    virtual std::optional<HeldSession> heldSession();

private:
    void waitForLogDirectory();
    std::string getLatestFileInDir(const std::filesystem::path& directory, FileTime since);
    std::ifstream getLogStream(FileTime since);
    // Called while no log is found to read in `directory`.
    void warnWhenTheSessionHasNoLog(const std::filesystem::path& directory);
    void handleSectorLine(const std::string& line);
    void handleTyreLine(const std::string& line, std::size_t markerEnd);

    std::string sessionLogPath;
    std::string logDirectory;
    std::string currentLogFile;
    std::shared_ptr<GameState> gameState;
    std::unique_ptr<DB::Connection> connection;
    std::atomic<bool>& running;
    std::chrono::milliseconds pollInterval{std::chrono::seconds(3)};
    std::string partialLine;
    std::string previousLine;
    bool lastEndWasCR = false;
    // Warnings about single lines that cannot be read.
    Util::LogRateLimiter lineLog;
    // The session last warned about for having no log.
    std::int64_t sessionWarnedOf = 0;
};

} // namespace Velmora::AC
