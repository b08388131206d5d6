#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "support/ScopedCurrentPath.hpp"
#include "support/TempDir.hpp"
#include "util/Logging.hpp"
#include "util/OwnLogFile.hpp"

namespace fs = std::filesystem;
using Velmora::TestSupport::readFile;
using Velmora::TestSupport::ScopedCurrentPath;
using Velmora::TestSupport::TempDir;

namespace {

std::vector<std::string> linesOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// What refusing `log` for `reason` says; nothing without a reason.
std::string refusalOf(const fs::path& log, const std::string& reason)
{
    return reason.empty() ? "" : "Refusing to write the log into " + log.string() + ": " + reason;
}

} // namespace

TEST(LoggingTest, ATextFromOutsideCannotForgeLogLines)
{
    const TempDir dir;
    const ScopedCurrentPath cwd(dir.path());
    const auto previous = spdlog::default_logger();
    Velmora::Util::setupLogging("file", "info", "velmora-test");
    // A driver name as a datagram may carry it: a line break with a forged
    // record, a carriage return, a terminal escape, a C1 line end (NEL) and a
    // byte that is not UTF-8.
    spdlog::info("Driver {} connected",
                 "Eve\n[2024-01-01 00:00:00 +0000] [thread-1] [info] forged\r\x1B[31m\xC2\x85!\xFF\t");
    spdlog::default_logger()->flush();
    spdlog::set_default_logger(previous);
    spdlog::drop("file");

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir.path() / "logs")) {
        files.push_back(entry.path());
    }
    ASSERT_EQ(files.size(), 1U);
    const std::vector<std::string> lines = linesOf(files.front());
    ASSERT_EQ(lines.size(), 2U) << "\"Log level: info\" and the driver's line";
    EXPECT_TRUE(lines[1].ends_with(
        "[info] Driver Eve\\n[2024-01-01 00:00:00 +0000] [thread-1] [info] forged\\r\\x1B[31m\\u0085!\xEF\xBF\xBD\t connected"))
        << lines[1];
}

TEST(LoggingTest, TheLogFileIsBoundedOnDisk)
{
    const TempDir dir;
    const ScopedCurrentPath cwd(dir.path());
    const auto previous = spdlog::default_logger();
    constexpr std::size_t MAX_BYTES = 64 * 1024;
    constexpr std::size_t MAX_FILES = 2;
    Velmora::Util::setupLogging("file", "info", "velmora-test", {MAX_BYTES, MAX_FILES});
    // Ten times what the files may hold together.
    const std::string line(100, 'x');
    for (std::size_t i = 0; i < 10 * MAX_BYTES * (MAX_FILES + 1) / line.size(); ++i) {
        spdlog::info("{} {}", i, line);
    }
    spdlog::default_logger()->flush();
    spdlog::set_default_logger(previous);
    spdlog::drop("file");

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path() / "logs")) {
        names.push_back(entry.path().filename().string());
        EXPECT_LE(fs::file_size(entry.path()), MAX_BYTES) << entry.path();
    }
    ASSERT_EQ(names.size(), MAX_FILES + 1) << "the current file and the two kept";
    std::sort(names.begin(), names.end());
    const std::string stem = names.back().substr(0, names.back().size() - 4); // the current file, "<name>.log"
    EXPECT_EQ(names, (std::vector<std::string>{stem + ".1.log", stem + ".2.log", stem + ".log"}));
}

// The installed units give each program a log folder of its own through
// systemd's LogsDirectory=, which systemd names in LOGS_DIRECTORY; without it
// the logs go to logs/ in the working directory.
TEST(LoggingTest, TheLogGoesIntoTheFolderSystemdNamesElseIntoLogs)
{
    struct Case {
        const char* logsDirectory;
        const char* folder;
    };
    const Case cases[] = {
        {nullptr, "logs"},
        {"", "logs"},
        {"/var/log/velmora-http", "/var/log/velmora-http"},
        {"/var/log/velmora-http:/var/log/other", "/var/log/velmora-http"},
        {":/var/log/other", "logs"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Velmora::Util::logFolder(c.logsDirectory), fs::path(c.folder))
            << (c.logsDirectory != nullptr ? c.logsDirectory : "(not set)");
    }

    const TempDir dir;
    const ScopedCurrentPath cwd(dir.path());
    const fs::path own = dir.path() / "velmora-http";
    const auto previous = spdlog::default_logger();
    Velmora::Util::setupLogging("file", "info", "velmora-test", {}, own);
    spdlog::default_logger()->flush();
    spdlog::set_default_logger(previous);
    spdlog::drop("file");
    ASSERT_TRUE(fs::is_directory(own));
    const auto files = std::distance(fs::directory_iterator(own), fs::directory_iterator());
    EXPECT_EQ(files, 1);
    EXPECT_FALSE(fs::exists(dir.path() / "logs"));
}

// What may stand under a log file's name when the file is opened: nothing yet
// or a regular file of the program's own with no other name, which is
// continued. Anything else someone put there is refused before a line is
// written, and what it points to is left as it is.
TEST(LoggingTest, OnlyNothingOrAFileOfItsOwnIsTakenForTheLogFile)
{
    const TempDir dir;
    const fs::path map = dir.write("cache/live-track-maps/map_t_c.svg", "<svg/>\n");
    const fs::path unborn = dir.path() / "cache/live-track-maps/map_u_c.svg";
    const fs::path logs = dir.path() / "logs";
    fs::create_directory(logs);
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> place;
        std::string refusal; // empty: taken
        std::string kept;    // what the file holds after a line was written, when taken
    };
    std::vector<Case> cases = {
        {"nothing yet", [](const fs::path&) {}, "", "line\n"},
        {"a file of its own", [](const fs::path& log) { std::ofstream(log) << "earlier lines\n"; }, "",
         "earlier lines\nline\n"},
        {"a link to a file", [&](const fs::path& log) { fs::create_symlink(map, log); }, "it is a symbolic link", ""},
        {"a link to no file yet", [&](const fs::path& log) { fs::create_symlink(unborn, log); },
         "it is a symbolic link", ""},
        {"a second name of a file of its own", [&](const fs::path& log) { fs::create_hard_link(map, log); },
         "it has more than one name (a hard link)", ""},
        {"a folder", [](const fs::path& log) { fs::create_directory(log); }, "it is not a regular file", ""},
        // Nobody reads it: the open must not wait for a reader.
        {"a FIFO", [](const fs::path& log) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); },
         "it is not a regular file", ""},
    };
    // Only root can give a file to another user.
    if (::geteuid() == 0) {
        cases.push_back({"a file of another user",
                         [](const fs::path& log) {
                             std::ofstream(log) << "forged lines\n";
                             ASSERT_EQ(::chown(log.c_str(), ::geteuid() + 4242, ::getegid()), 0);
                         },
                         "it belongs to another user", ""});
    }
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path log = logs / ("velmora-test-" + std::to_string(++number) + ".log");
        c.place(log);
        std::string refused;
        try {
            const Velmora::Util::OwnedFile opened = Velmora::Util::openOwnLogFile(log);
            std::fputs("line\n", opened.get());
        } catch (const std::runtime_error& e) {
            refused = e.what();
        }
        EXPECT_EQ(refused, refusalOf(log, c.refusal));
        if (c.refusal.empty()) {
            EXPECT_EQ(readFile(log), c.kept);
        }
    }
    EXPECT_EQ(readFile(map), "<svg/>\n");
    EXPECT_FALSE(fs::exists(unborn));
}

// Lines go into the file that was checked when it was opened: a link put
// under the name afterwards gets none of them.
TEST(LoggingTest, ALinkPutUnderTheLogsNameAfterItWasOpenedGetsNoLine)
{
    const TempDir dir;
    const ScopedCurrentPath cwd(dir.path());
    const fs::path map = dir.write("map.svg", "<svg/>\n");
    const auto previous = spdlog::default_logger();
    Velmora::Util::setupLogging("file", "info", "velmora-test");
    const fs::path log = fs::directory_iterator(dir.path() / "logs")->path();
    const fs::path moved = dir.path() / "moved.log";
    fs::rename(log, moved);
    fs::create_symlink(map, log);
    spdlog::info("after the swap");
    spdlog::default_logger()->flush();
    spdlog::set_default_logger(previous);
    spdlog::drop("file");
    EXPECT_EQ(readFile(map), "<svg/>\n");
    EXPECT_NE(readFile(moved).find("] [info] after the swap\n"), std::string::npos) << readFile(moved);
}

// The whole set-up: a link planted under the program's next log name (a
// cached track map its user may write), symbolic or hard, stops the start;
// the map keeps its bytes and the earlier logger stays.
TEST(LoggingTest, ALinkUnderTheLogNameStopsTheSetUpAndItsTargetIsKept)
{
    struct Case {
        const char* what;
        void (*plant)(const fs::path& target, const fs::path& link);
        const char* reason;
    };
    const Case cases[] = {
        {"a symbolic link", [](const fs::path& target, const fs::path& link) { fs::create_symlink(target, link); },
         "it is a symbolic link"},
        {"a hard link", [](const fs::path& target, const fs::path& link) { fs::create_hard_link(target, link); },
         "it has more than one name (a hard link)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TempDir dir;
        const ScopedCurrentPath cwd(dir.path());
        const fs::path map = dir.write("cache/live-track-maps/map_t_c.svg", "<svg/>\n");
        fs::create_directory(dir.path() / "logs");
        // The set-up reads the clock itself: the names of this minute and the next.
        const auto now = std::chrono::system_clock::now();
        for (const auto when : {now, now + std::chrono::minutes(1)}) {
            c.plant(map, dir.path() / "logs" / ("velmora-test-" + Velmora::Util::utcMinuteStamp(when) + ".log"));
        }
        const auto previous = spdlog::default_logger();
        std::string refused;
        try {
            Velmora::Util::setupLogging("file", "info", "velmora-test");
        } catch (const std::runtime_error& e) {
            refused = e.what();
        }
        const bool keptLogger = spdlog::default_logger() == previous;
        spdlog::default_logger()->flush();
        spdlog::set_default_logger(previous);
        spdlog::drop("file");
        EXPECT_NE(refused.find("Refusing to write the log into "), std::string::npos) << refused;
        EXPECT_NE(refused.find(std::string(": ") + c.reason), std::string::npos) << refused;
        EXPECT_TRUE(keptLogger);
        EXPECT_EQ(readFile(map), "<svg/>\n");
    }
}
