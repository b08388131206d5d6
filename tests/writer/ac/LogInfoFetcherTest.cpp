/*
 * Tests LogInfoFetcher, which follows the race server's session log. feed() collects text chunks
 * into complete lines and turns split-completed and tyre-change lines into onSectorTime and
 * onTyreChange calls. newestFileSince picks which file in a folder to follow. start() runs a
 * polling loop on its own thread: it waits for the log folder and a fresh file, follows appended
 * lines, moves to the newest file after a server restart, and warns when the held session has no
 * log. RecordingFetcher overrides the callbacks and heldSession to record calls under a mutex,
 * because the loop thread writes while the test thread reads.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ac/GameState.hpp"
#include "ac/LogInfoFetcher.hpp"
#include "util/TimeUtil.hpp"
#include "db/Connection.hpp"
#include "support/Eventually.hpp"
#include "support/LogCapture.hpp"
#include "support/ScopedCurrentPath.hpp"
#include "support/TempDir.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Velmora::AC::GameState;
using Velmora::AC::LogInfoFetcher;
using Velmora::TestSupport::eventually;
using Velmora::TestSupport::LogCapture;
using Velmora::TestSupport::TempDir;


// Records the game-state calls instead of making them.
class RecordingFetcher : public LogInfoFetcher {
public:
    // No database connection is given. With packet logging, the folder "logs/packets" is relative,
    // so it lands in the current directory, which RestartMovesToTheNewestLogAndStartsANewPacketLog
    // points at the temp dir.
    RecordingFetcher(const std::string& gamePath, std::shared_ptr<GameState> state, std::atomic<bool>& running,
                     bool logPackets = false)
        : LogInfoFetcher(gamePath, std::move(state), nullptr, running,
                         logPackets ? std::optional<fs::path>(fs::path("logs") / "packets") : std::nullopt)
    {
    }

    // Returns a copy taken under the lock, so the test can compare it while the reader thread
    // keeps appending.
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(mutex);
        return calls_;
    }

    // The session the game state is to hold from now on.
    void hold(std::optional<Velmora::AC::HeldSession> session)
    {
        std::lock_guard lock(mutex);
        held = session;
    }

protected:
    // "Car.onSplitCompleted 3 1 32456" arrives here as car 3, split 1, 32456 ms and is recorded as
    // "sector 3 1 32456".
    void onSectorTime(std::uint8_t carId, std::int32_t split, std::int32_t timeMs) override
    {
        std::lock_guard lock(mutex);
        calls_.push_back("sector " + std::to_string(carId) + " " + std::to_string(split) + " " +
                         std::to_string(timeMs));
    }
    // The car id comes from the parentheses on an earlier line naming the driver: "Ana (7)"
    // followed by "Ana changed tyres to M" records "tyre 7 M".
    void onTyreChange(std::uint8_t carId, const std::string& compound) override
    {
        std::lock_guard lock(mutex);
        calls_.push_back("tyre " + std::to_string(carId) + " " + compound);
    }
    // Returns whatever hold() last set; the default empty value means no session is held.
    std::optional<Velmora::AC::HeldSession> heldSession() override
    {
        std::lock_guard lock(mutex);
        return held;
    }

private:
    mutable std::mutex mutex;
    std::vector<std::string> calls_;
    std::optional<Velmora::AC::HeldSession> held;
};

std::shared_ptr<GameState> newGameState()
{
    return std::make_shared<GameState>("", "", 0, true, Velmora::AC::ServerConfig{});
}

TEST(LogInfoFetcherLines, TakesCompleteLinesOnlyWhateverTheLineEnd)
{
    struct Case {
        std::string label;
        std::vector<std::string> chunks;
        std::vector<std::string> calls;
        std::size_t warnings = 0;
    };
    const std::string sector = "Car.onSplitCompleted 3 1 32456";
    const std::vector<Case> cases = {
        {"LF", {sector + "\n"}, {"sector 3 1 32456"}},
        {"no line end yet", {sector}, {}},
        {"line end arrives later", {"Car.onSplitCompleted 3 1 324", "56", "\n"}, {"sector 3 1 32456"}},
        {"CRLF split between reads", {sector + "\r", "\n" + sector + "\r\n"}, {"sector 3 1 32456", "sector 3 1 32456"}},
        {"CR only", {sector + "\r" + "Car.onSplitCompleted 4 2 1000\r"}, {"sector 3 1 32456", "sector 4 2 1000"}},
        {"empty lines between", {"\n\r\n\r" + sector + "\n\n"}, {"sector 3 1 32456"}},
        {"tyre change after car line", {"Driver: Ana (7) [velmora_gt]\nAna changed tyres to M\n"}, {"tyre 7 M"}},
        {"tyre with CRLF", {"Ana (12)\r\nAna changed tyres to SS\r\n"}, {"tyre 12 SS"}},
        {"letters in parentheses", {"Ana (seven)\nAna changed tyres to M\n"}, {}},
        {"no parentheses", {"Ana\nAna changed tyres to M\n"}, {}},
        {"other lines ignored", {"Car.onLapCompleted 3\nSERVER STARTED\n"}, {}},
        {"sector line without numbers", {"Car.onSplitCompleted x y z\n" + sector + "\n"}, {"sector 3 1 32456"}, 1},
        {"sector line cut short", {"Car.onSplitCompleted 3 1\n"}, {}, 1},
        {"tyre line without compound", {"Ana (7)\nAna changed tyres to\n"}, {}, 1},
        {"empty car number", {"Ana ()\nAna changed tyres to M\n"}, {}, 1},
        {"car number too large", {"Ana (99999999999)\nAna changed tyres to M\n"}, {}, 1},
        {"car id beyond the slots", {"Car.onSplitCompleted 300 1 5\nAna (256)\nAna changed tyres to M\n"}, {}},
        // Texts are made valid UTF-8 line by line, so a character split between reads stays whole.
        {"tyre not UTF-8", {"Ana (7)\nAna changed tyres to M\xE9" "dium\n"}, {"tyre 7 M\xEF\xBF\xBD" "dium"}},
        {"character split between reads", {"Ana (7)\nAna changed tyres to \xC3", "\xA9t\xC3\xA9\n"},
         {"tyre 7 \xC3\xA9t\xC3\xA9"}},
    };
    std::atomic<bool> running = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture log;
        // Only feed() is exercised and start() is never called, so the game path is never read. A
        // new fetcher per case keeps an unfinished line from carrying over into the next case.
        RecordingFetcher fetcher("/nonexistent", newGameState(), running);
        for (const auto& chunk : c.chunks) {
            fetcher.feed(chunk);
        }
        EXPECT_EQ(fetcher.calls(), c.calls);
        EXPECT_EQ(log.countContaining(spdlog::level::warn, "Session log line skipped"), c.warnings) << log.dump();
    }
}

// Directories are skipped even when newer. With a cut-off 15 s ago, a (30 s old) and c (20 s old)
// drop out and b (10 s old) is chosen. With a cut-off 5 s ago no file qualifies, and the result is
// empty.
TEST(LogInfoFetcherFiles, NewestFileByLastWriteTimeAfterSince)
{
    TempDir dir;
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(dir.write("a.log", "a"), now - 30s);
    fs::last_write_time(dir.write("b.log", "b"), now - 10s);
    fs::last_write_time(dir.write("c.log", "c"), now - 20s);
    fs::create_directory(dir.path() / "newer-folder");

    EXPECT_EQ(LogInfoFetcher::newestFileSince(dir.path(), now - 60s), dir.path() / "b.log");
    EXPECT_EQ(LogInfoFetcher::newestFileSince(dir.path(), now - 15s), dir.path() / "b.log");
    EXPECT_EQ(LogInfoFetcher::newestFileSince(dir.path(), now - 5s), std::nullopt);
}

// The game folder under the temp dir does not exist until a test creates it. The destructor stops
// the thread, so a failed assertion does not leave the reader running.
class LogInfoFetcherRun : public testing::Test {
protected:
    ~LogInfoFetcherRun() override { stop(); }

    void startReader(bool logPackets = false)
    {
        fetcher = std::make_unique<RecordingFetcher>((dir.path() / "game").string(), state, running, logPackets);
        fetcher->setPollInterval(50ms);
        thread = std::thread([this] { fetcher->start(); });
    }
    void stop()
    {
        running = false;
        if (thread.joinable()) {
            thread.join();
        }
    }
    // Binary mode writes "\r\n" exactly as given.
    void append(const fs::path& file, const std::string& text)
    {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << text;
    }
    bool callsAre(const std::vector<std::string>& expected)
    {
        return eventually([&] { return fetcher->calls() == expected; });
    }

    TempDir dir;
    LogCapture log;
    std::shared_ptr<GameState> state = newGameState();
    std::atomic<bool> running = true;
    std::unique_ptr<RecordingFetcher> fetcher;
    std::thread thread;
};

TEST_F(LogInfoFetcherRun, WaitsForTheFolderAndFileThenFollowsAppendedLines)
{
    startReader();
    ASSERT_TRUE(eventually([&] {
        return log.countContaining(spdlog::level::warn, "Log directory does not exists for AC server") == 1;
    }));
    // The wait comes before staging the files, so current.log is written after the reader's start
    // and counts as fresh. old.log is then backdated an hour, so it does not.
    std::this_thread::sleep_for(200ms);
    // A file written before the reader started does not count; a fresh one
    // does. Both are in place before the folder appears (a rename), so the
    // reader never looks between the two writes.
    const fs::path old = dir.write("game/logs/staged/old.log", "Car.onSplitCompleted 1 0 1\n");
    fs::last_write_time(old, fs::file_time_type::clock::now() - 1h);
    // The trailing "Car.onSpl" has no line end and yields no call until the append below completes
    // it as "Car.onSplitCompleted 2 1 1600".
    dir.write("game/logs/staged/current.log", "Car.onSplitCompleted 2 0 1500\nCar.onSpl");
    fs::rename(dir.path() / "game/logs/staged", dir.path() / "game/logs/session");
    const fs::path file = dir.path() / "game/logs/session/current.log";
    ASSERT_TRUE(callsAre({"sector 2 0 1500"})) << log.dump();
    EXPECT_EQ(log.count(spdlog::level::info, "Parsing AC server logs from: " + file.string()), 1U);

    append(file, "itCompleted 2 1 1600\r\nDriver (2)\n");
    append(file, "Driver changed tyres to H\n");
    ASSERT_TRUE(callsAre({"sector 2 0 1500", "sector 2 1 1600", "tyre 2 H"})) << log.dump();

    stop();
    // The missing-folder warning is given once, though the loop polled many times before the
    // folder appeared.
    EXPECT_EQ(log.countContaining(spdlog::level::warn, "Log directory does not exists"), 1U) << log.dump();
    EXPECT_EQ(log.countContaining(spdlog::level::err, ""), 0U) << log.dump();
}

TEST_F(LogInfoFetcherRun, RestartMovesToTheNewestLogAndStartsANewPacketLog)
{
    const Velmora::TestSupport::ScopedCurrentPath cwd(dir.path());
    fs::create_directories(dir.path() / "game/logs/session");
    startReader(true);
    // File times come from a coarse clock: let the reader's start time pass first.
    std::this_thread::sleep_for(100ms);
    const fs::path first = dir.write("game/logs/session/first.log", "Car.onSplitCompleted 1 0 100\n");
    ASSERT_TRUE(callsAre({"sector 1 0 100"})) << log.dump();
    ASSERT_TRUE(fetcher->isPacketLogOpen());
    const fs::path firstPacketLog = fetcher->packetLogPath();

    std::this_thread::sleep_for(100ms);
    const fs::path second = dir.write("game/logs/session/second.log", "Car.onSplitCompleted 1 1 200\n");
    // The restart request is taken up by the reader thread, which clears it and moves to
    // second.log, the newest file.
    state->handleServerRestart();
    ASSERT_TRUE(callsAre({"sector 1 0 100", "sector 1 1 200"})) << log.dump();
    EXPECT_FALSE(state->logRestartRequested());
    EXPECT_EQ(fetcher->currentLogFilePath(), second.string());
    EXPECT_EQ(log.count(spdlog::level::info, "Parsing AC server logs from: " + second.string()), 1U);
    stop();

    // Both packet logs (the same minute may give the same file) hold the sector lines.
    EXPECT_TRUE(fs::exists(firstPacketLog));
    std::string packetLogs;
    for (const auto& entry : fs::directory_iterator(firstPacketLog.parent_path())) {
        packetLogs += Velmora::TestSupport::readFile(entry.path());
    }
    EXPECT_NE(packetLogs.find("Car.onSplitCompleted 1 1 200"), std::string::npos);
    if (fetcher->packetLogPath() != firstPacketLog) {
        EXPECT_NE(Velmora::TestSupport::readFile(firstPacketLog).find("Car.onSplitCompleted 1 0 100"),
                  std::string::npos);
    }
    // Each file the reader starts following opens its own packet log, and stopping closes the
    // current one.
    EXPECT_EQ(log.countContaining(spdlog::level::info, "Starting packet logging to file"), 2U) << log.dump();
    EXPECT_FALSE(fetcher->isPacketLogOpen());
}

// A session runs while the folder holds no log the race server wrote during
// it (it writes none, or into another folder): laps go without sectors and
// tyres, which the operator is told once per session, with the folder.
TEST_F(LogInfoFetcherRun, NoLogForTheHeldSessionIsWarnedOncePerSession)
{
    using Velmora::AC::HeldSession;
    // Session times come from the SQL timestamp clock, file times from the filesystem clock.
    // HeldSession pairs a session id with the session's start time.
    const auto now = Velmora::Util::currentSqlTimestamp();
    const auto fileNow = fs::file_time_type::clock::now();
    struct Case {
        const char* label;
        std::optional<fs::file_time_type> logWritten; // the folder's one file; none: empty
        std::optional<HeldSession> session;
        bool warns;
    };
    const Case cases[] = {
        {"an empty folder", std::nullopt, HeldSession{7, now - 10min}, true},
        {"only a log of before the session", fileNow - 2h, HeldSession{7, now - 10min}, true},
        // Written during the session before the reader started: read once written again.
        {"a log written during the session", fileNow - 5min, HeldSession{7, now - 10min}, false},
        {"its lines a little before the session's report", fileNow - 20s, HeldSession{7, now}, false},
        {"no session held", std::nullopt, std::nullopt, false},
    };
    const std::string warning = "No session log found to read in " + (dir.path() / "game/logs/session").string() +
                                " for session ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(dir.path() / "game");
        fs::create_directories(dir.path() / "game/logs/session");
        if (c.logWritten) {
            fs::last_write_time(dir.write("game/logs/session/old.log", "Car.onSplitCompleted 1 0 1\n"),
                                *c.logWritten);
        }
        log.clear();
        // stop() at the end of the previous case cleared the flag, so it is set again before the
        // next reader starts.
        running = true;
        startReader();
        fetcher->hold(c.session);
        // Waiting for eight "no log file" lines lets the loop poll several times, so a warning
        // repeated on each poll would be counted more than once.
        const auto waits = [&](std::size_t count) {
            return eventually([&] {
                return log.countContaining(spdlog::level::info, "No log file generated till now to parse") >= count;
            });
        };
        ASSERT_TRUE(waits(8)) << log.dump();
        EXPECT_EQ(log.countContaining(spdlog::level::warn, warning), c.warns ? 1U : 0U) << log.dump();
        EXPECT_EQ(log.count(spdlog::level::warn,
                            warning + "7: its laps are recorded without sector times and tyre changes until the "
                                      "race server writes its log there"),
                  c.warns ? 1U : 0U)
            << log.dump();
        if (c.warns) {
            // The next session is warned about again.
            fetcher->hold(HeldSession{8, now - 10min});
            ASSERT_TRUE(eventually([&] { return log.countContaining(spdlog::level::warn, warning + "8:") == 1; }))
                << log.dump();
        }
        // old.log is never followed in any case here, so no sector call is made.
        EXPECT_TRUE(fetcher->calls().empty());
        stop();
    }
}

TEST_F(LogInfoFetcherRun, StopWhileWaitingEndsTheThread)
{
    fs::create_directories(dir.path() / "game/logs/session");
    startReader();
    ASSERT_TRUE(eventually([&] {
        return log.countContaining(spdlog::level::info, "No log file generated till now to parse") > 0;
    }));
    stop();
    // When the running flag is cleared while the reader waits for a file, the thread ends with
    // this error-level line, logged exactly once.
    EXPECT_EQ(log.count(spdlog::level::err, "LogInfoFetcher thread terminated due to exception. Other thread closed"),
              1U)
        << log.dump();
}

} // namespace
