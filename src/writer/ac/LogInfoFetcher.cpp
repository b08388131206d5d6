/*
 * Tails the race server's newest session log and turns sector-split and tyre-change lines into
 * game-state calls. start waits for the log folder and opens the newest file written after a
 * moving since time. It reads that file in 64 KiB chunks, splitting lines on LF, CR or CRLF, and
 * sleeps one poll interval at end of file. When the game state asks for a restart, the newest file
 * written since lines last arrived is opened instead. A tyre line reads its car number from the
 * line before it, kept in previousLine.
 */
#include "ac/LogInfoFetcher.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <spdlog/spdlog.h>

#include "ac/GameState.hpp"
#include "ac/Pause.hpp"
#include "db/Connection.hpp"
#include "util/Util.hpp"

namespace Velmora::AC {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view SECTOR_MARK = "Car.onSplitCompleted";
constexpr std::string_view TYRE_MARK = "changed tyres to";
// Larger car ids are dropped, since the handlers take an 8-bit slot.
constexpr std::int64_t MAX_CAR_ID = std::numeric_limits<std::uint8_t>::max();
// A race server may write the lines that open a session a little before the
// writer learns of the session (the report waits in queues, the start is read
// from its arrival): a log written this long before counts as written during it.
constexpr std::chrono::minutes SESSION_LOG_LEAD{1};

} // namespace

LogInfoFetcher::LogInfoFetcher(const std::string& gamePath, std::shared_ptr<GameState> gameState,
                               std::unique_ptr<DB::Connection> connection, std::atomic<bool>& running,
                               std::optional<std::filesystem::path> packetLogFolder)
    : PacketLogging(std::move(packetLogFolder))
    , sessionLogPath((fs::path(gamePath) / "logs" / "session").string())
    , gameState(std::move(gameState))
    , connection(std::move(connection))
    , running(running)
{
    if (fs::is_directory(sessionLogPath)) {
        logDirectory = sessionLogPath;
    }
}

LogInfoFetcher::~LogInfoFetcher() = default;

void LogInfoFetcher::start()
{
    try {
        // At first only files written after this reader started count, so an older log is not
        // replayed.
        FileTime since = FileTime::clock::now();
        waitForLogDirectory();
        std::ifstream stream = getLogStream(since);
        if (isPacketLoggingEnabled()) {
            startPacketLogging("ac-logs");
        }
        std::array<char, 65536> chunk{};
        while (running) {
            // This is checked before each read pass; getLogStream clears the request once the new
            // file is open.
            if (gameState->logRestartRequested()) {
                stream.close();
                stream = getLogStream(since);
                if (isPacketLoggingEnabled()) {
                    startPacketLogging("ac-logs");
                }
            }
            bool tookLines = false;
            do {
                stream.read(chunk.data(), chunk.size());
                // The read that meets EOF fails the stream, but gcount still holds the bytes it
                // took, so they are fed too.
                tookLines = feed(std::string_view(chunk.data(), static_cast<std::size_t>(stream.gcount()))) ||
                            tookLines;
            } while (stream);
            if (tookLines) {
                // since moves only when complete lines arrived, so a restart picks a file written
                // after the last line actually read.
                since = FileTime::clock::now();
            }
            // Only end of file continues the loop. A read error ends the reader without clearing
            // running.
            if (stream.bad() || !stream.eof()) {
                spdlog::error("Fail to read from file: {}", currentLogFile);
                break;
            }
            // Clearing the EOF flags lets the next pass read what the server appended meanwhile.
            stream.clear();
            pauseWhileRunning(running, pollInterval);
        }
        stream.close();
        closePacketLog();
    } catch (const std::exception& e) {
        // Any exception, including Other thread closed, clears the shared running flag.
        running = false;
        spdlog::error("LogInfoFetcher thread terminated due to exception. {}", e.what());
        closePacketLog();
    }
}

void LogInfoFetcher::waitForLogDirectory()
{
    if (!logDirectory.empty()) {
        return;
    }
    // The race server creates the folder when it first writes a log.
    spdlog::warn("Log directory does not exists for AC server. Waiting for it. Tried path:");
    spdlog::warn("{}", sessionLogPath);
    // A false from pauseWhileRunning ends the wait with an exception that start catches.
    while (!fs::is_directory(sessionLogPath)) {
        if (!pauseWhileRunning(running, pollInterval)) {
            throw std::runtime_error("Other thread closed");
        }
    }
    logDirectory = sessionLogPath;
}

std::optional<fs::path> LogInfoFetcher::newestFileSince(const fs::path& directory, FileTime since)
{
    std::optional<fs::path> newest;
    FileTime newestTime = since;
    std::error_code error;
    // The error_code overloads keep a vanished entry from throwing; only a failure to walk the
    // folder itself throws, after the loop.
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        // A file may disappear while the folder is walked: it just does not count.
        std::error_code entryError;
        if (!it->is_regular_file(entryError)) {
            continue;
        }
        const FileTime written = fs::last_write_time(it->path(), entryError);
        // A file must be strictly newer than since and than any file seen so far. On equal times
        // the first one walked wins, and a file written exactly at since is skipped.
        if (!entryError && written > newestTime) {
            newestTime = written;
            newest = it->path();
        }
    }
    if (error) {
        throw fs::filesystem_error("Cannot read the log directory", directory, error);
    }
    return newest;
}

std::string LogInfoFetcher::getLatestFileInDir(const fs::path& directory, FileTime since)
{
    while (true) {
        if (!running) {
            throw std::runtime_error("Other thread closed");
        }
        if (const auto newest = newestFileSince(directory, since)) {
            return newest->string();
        }
        // This runs at every poll while no file is found, but warns at most once per session id.
        warnWhenTheSessionHasNoLog(directory);
        spdlog::info("No log file generated till now to parse. Trying again in {} secs...",
                     std::chrono::duration_cast<std::chrono::seconds>(pollInterval).count());
        pauseWhileRunning(running, pollInterval);
    }
}

void LogInfoFetcher::warnWhenTheSessionHasNoLog(const fs::path& directory)
{
    const std::optional<HeldSession> session = heldSession();
    if (!session || session->sessionId == sessionWarnedOf) {
        return;
    }
    // openedAt is a system-clock time, converted here to compare with file write times.
    const FileTime opened = std::chrono::file_clock::from_sys(session->openedAt);
    // A session just opened: its first lines may still be on their way to the file.
    if (FileTime::clock::now() - opened < pollInterval) {
        return;
    }
    // A log written during the session is the race server's, written before
    // this reader started: it is read as soon as the race server writes again.
    if (newestFileSince(directory, opened - SESSION_LOG_LEAD)) {
        return;
    }
    sessionWarnedOf = session->sessionId;
    spdlog::warn("No session log found to read in {} for session {}: its laps are recorded without sector times and "
                 "tyre changes until the race server writes its log there",
                 directory.string(), session->sessionId);
}

std::ifstream LogInfoFetcher::getLogStream(FileTime since)
{
    currentLogFile = getLatestFileInDir(logDirectory, since);
    spdlog::info("Parsing AC server logs from: {}", currentLogFile);
    std::ifstream stream(currentLogFile, std::ios::binary);
    if (!stream) {
        spdlog::error("Cannot open file: {}. Shutting down LogInfoFetcher", currentLogFile);
        throw std::runtime_error("Cannot open file. " + currentLogFile);
    }
    // A new file starts with no partial or previous line, so a tyre line cannot take a car number
    // from the old file.
    resetLines();
    gameState->clearLogRestart();
    return stream;
}

bool LogInfoFetcher::feed(std::string_view bytes)
{
    bool tookLine = false;
    for (const char c : bytes) {
        // lastEndWasCR carries across chunks, so a CRLF split between two reads still ends one
        // line.
        if (c == '\n' && lastEndWasCR) {
            // The second half of a CRLF: the line was taken at the CR.
            lastEndWasCR = false;
            continue;
        }
        lastEndWasCR = c == '\r';
        if (c == '\n' || c == '\r') {
            // An empty line, as from two CRs in a row, is handled too and empties previousLine.
            handleLine(Util::toValidUtf8(partialLine));
            partialLine.clear();
            tookLine = true;
        } else {
            partialLine.push_back(c);
        }
    }
    return tookLine;
}

void LogInfoFetcher::resetLines()
{
    partialLine.clear();
    previousLine.clear();
    lastEndWasCR = false;
}

void LogInfoFetcher::handleLine(const std::string& line)
{
    try {
        if (line.starts_with(SECTOR_MARK)) {
            handleSectorLine(line);
        } else if (const std::size_t mark = line.find(TYRE_MARK); mark != std::string::npos) {
            handleTyreLine(line, mark + TYRE_MARK.size());
        }
    } catch (const std::invalid_argument& e) {
        lineLog.log("Session log line skipped", spdlog::level::warn, "Session log line skipped ({}): {}", e.what(),
                    line);
    }
    // This is set even for a skipped or throwing line, so a tyre line always looks at the line
    // directly above it.
    previousLine = line;
}

void LogInfoFetcher::handleSectorLine(const std::string& line)
{
    appendPacketRecord(line);
    // Three whitespace-separated numbers follow the mark: " 3 1 31245" gives car 3, split 1 and
    // 31245 ms.
    std::istringstream numbers(line.substr(SECTOR_MARK.size()));
    std::int64_t carId = -1;
    std::int32_t split = -1;
    std::int32_t time = -1;
    if (!(numbers >> carId >> split >> time)) {
        throw std::invalid_argument("no car id, split and time");
    }
    if (carId < 0 || carId > MAX_CAR_ID) {
        spdlog::debug("Sector time for car {} outside the car slots ignored", carId);
        return;
    }
    onSectorTime(static_cast<std::uint8_t>(carId), split, time);
}

void LogInfoFetcher::handleTyreLine(const std::string& line, std::size_t markerEnd)
{
    // The compound follows the marker and one separating character.
    if (line.size() <= markerEnd + 1) {
        throw std::invalid_argument("no tyre compound");
    }
    // Skipping one character past the marker turns "changed tyres to M" into the compound "M".
    const std::string compound = line.substr(markerEnd + 1);

    // The car number is in parentheses on the line before.
    const std::size_t open = previousLine.find('(');
    const std::size_t close = open == std::string::npos ? std::string::npos : previousLine.find(')', open + 1);
    // A previous line without a closed parenthesis, or with non-digits inside it, is skipped
    // without a warning.
    if (close == std::string::npos) {
        return;
    }
    const std::string_view digits = std::string_view(previousLine).substr(open + 1, close - open - 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return;
    }
    std::int32_t carId = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), carId);
    // Since the digits were checked, only empty parentheses or a number too large for int32 reach
    // this throw.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        throw std::invalid_argument("no car number before the tyre change");
    }
    if (carId > MAX_CAR_ID) {
        spdlog::debug("Tyre change for car {} outside the car slots ignored", carId);
        return;
    }
    onTyreChange(static_cast<std::uint8_t>(carId), compound);
}

void LogInfoFetcher::onSectorTime(std::uint8_t carId, std::int32_t split, std::int32_t timeMs)
{
    gameState->handleLogSectorTime(carId, split, timeMs);
}

void LogInfoFetcher::onTyreChange(std::uint8_t carId, const std::string& compound)
{
    // Tyre changes are written through this reader's own connection; sector times take none.
    gameState->handleTyreChange(*connection, carId, compound);
}

std::optional<HeldSession> LogInfoFetcher::heldSession()
{
    return gameState->heldSession();
}

} // namespace Velmora::AC
