/*
 * Tests a packet logger that writes timestamped binary records into one file per UTC minute under
 * logs/packets, relative to the working directory. ClockedLog replaces the logger's clock hook
 * with a settable nanosecond field, so each test moves time by hand and compares the file with
 * exact bytes built by le64, header and record. The fixture makes a fresh temporary directory the
 * current directory, so the relative log path lands inside it and the fixture's packets path
 * points at the same folder. The cases cover the byte layout, file names, restarts, refusal of
 * entries someone else placed, writes while closed, a failed open and the real clock.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ac/PacketLogging.hpp"
#include "support/LogCapture.hpp"
#include "support/ScopedCurrentPath.hpp"
#include "support/TempDir.hpp"

using Velmora::AC::PacketLogging;
using Velmora::TestSupport::LogCapture;
using Velmora::TestSupport::readFile;
using Velmora::TestSupport::ScopedCurrentPath;
using Velmora::TestSupport::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// 2024-05-01 18:07:42.123456789 UTC
constexpr std::int64_t START_NS = 1714586862123456789;

// A packet log whose clock the test sets.
class ClockedLog : public PacketLogging {
public:
    // The relative path is resolved against the current directory, which the fixture has already
    // switched to the temporary one.
    ClockedLog() : PacketLogging(std::filesystem::path("logs") / "packets") {}
    // Nanoseconds since the epoch returned by the clock hook; tests add durations to it to move
    // time between calls.
    std::chrono::nanoseconds now{START_NS};
    TimePoint started() const { return packetLogStart; }

protected:
    // Every stamp the logger takes, including the start that picks the file name and fills the
    // header, comes from now.
    TimePoint packetLogNow() const override { return TimePoint{now}; }
};

// Eight little-endian bytes, low byte first: 0x0102 gives 0x02, 0x01 and then six zero bytes.
std::string le64(std::uint64_t value)
{
    std::string out;
    for (int i = 0; i < 8; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return out;
}

// Expected file header: the start in whole milliseconds as eight bytes, then one zero byte, nine
// bytes in all.
std::string header(std::int64_t startMs)
{
    return le64(static_cast<std::uint64_t>(startMs)) + std::string(1, '\0');
}

// Expected record: milliseconds since the start, payload length, the payload, then a zero byte; an
// empty payload gives 17 bytes.
std::string record(std::int64_t ms, const std::string& payload)
{
    return le64(static_cast<std::uint64_t>(ms)) + le64(payload.size()) + payload + std::string(1, '\0');
}

// dir is declared before cwd, so the directory already exists when cwd is pointed at it.
class PacketLoggingTest : public ::testing::Test {
protected:
    TempDir dir;
    ScopedCurrentPath cwd{dir.path()};
    const fs::path packets = dir.path() / "logs" / "packets";
};

} // namespace

// The header holds START_NS divided by one million, cut to 1714586862123 ms.
TEST_F(PacketLoggingTest, HeaderAndRecordsAreLaidOutLittleEndianWithTerminatingZero)
{
    LogCapture log;
    ClockedLog logger;
    logger.startPacketLogging("ac-packets");

    // Seconds and smaller units of the start are dropped from the name; only the minute appears.
    const fs::path file = packets / "ac-packets-2024-05-01-18-07.packets";
    EXPECT_EQ(logger.packetLogPath(), file);
    EXPECT_TRUE(logger.isPacketLogOpen());
    // The info message must appear exactly once with this text; dump prints the captured output
    // when the check fails.
    EXPECT_EQ(log.count(spdlog::level::info, "Starting packet logging to file " + file.string()), 1u) << log.dump();
    // The header is on disk before the first record.
    EXPECT_EQ(readFile(file), header(1714586862123));

    // Record times are cut toward zero: 1.999999 ms is 1.
    const std::vector<std::uint8_t> datagram{0x35, 0x00, 0xFF, 0x00, 0x7F};
    // 1999999 ns is 1.999999 ms, so the record's time field holds 1.
    logger.now += 1999999ns;
    logger.appendPacketRecord(datagram.data(), datagram.size());
    // Another hour adds 3600000 ms, so both later records carry 3600001.
    logger.now += 3600s;
    logger.appendPacketRecord("Car.onSplitCompleted 3 1 32456");
    // A null pointer with length zero still yields a record, with length 0 and no payload bytes.
    logger.appendPacketRecord(nullptr, 0);

    const std::string expected = header(1714586862123) +
                                 record(1, std::string(datagram.begin(), datagram.end())) +
                                 record(3600001, "Car.onSplitCompleted 3 1 32456") + record(3600001, "");
    // Each record is flushed as it is written.
    EXPECT_EQ(readFile(file), expected);
    // Closing adds no trailer: the file keeps exactly the bytes already checked.
    logger.closePacketLog();
    EXPECT_FALSE(logger.isPacketLogOpen());
    EXPECT_EQ(readFile(file), expected);
}

// At 1714607999999999999 ns the name still shows one minute; one nanosecond later the day, hour
// and minute fields all change, and 0 gives the epoch's own minute.
TEST_F(PacketLoggingTest, FileNameUsesTheUtcMinuteOfTheStart)
{
    struct Case {
        std::int64_t ns;
        std::string name;
    };
    const std::vector<Case> cases{
        {0, "p-1970-01-01-00-00.packets"},
        {START_NS, "p-2024-05-01-18-07.packets"},
        {1714607999999999999, "p-2024-05-01-23-59.packets"},
        {1714608000000000000, "p-2024-05-02-00-00.packets"},
    };
    // Every case uses a fresh logger in the same folder; the prefix and minute keep the files
    // apart.
    for (const Case& c : cases) {
        ClockedLog logger;
        logger.now = std::chrono::nanoseconds{c.ns};
        logger.startPacketLogging("p");
        EXPECT_EQ(logger.packetLogPath().filename().string(), c.name);
        // c.ns / 1000000 cuts toward zero, matching the millisecond start stored in the header.
        EXPECT_EQ(readFile(logger.packetLogPath()), header(c.ns / 1000000)) << c.name;
    }
}

TEST_F(PacketLoggingTest, RestartClosesTheOldFileAndStartsANewOne)
{
    ClockedLog logger;
    logger.startPacketLogging("ac-packets");
    logger.appendPacketRecord("first");
    const fs::path first = logger.packetLogPath();

    // The record written five minutes on still goes to the first file, at 300000 ms, because no
    // restart has happened yet.
    logger.now += 5min;
    logger.appendPacketRecord("second");
    // The second start closes the first file and opens the one named after the minute five minutes
    // later.
    logger.startPacketLogging("ac-packets");
    logger.now += 10ms;
    logger.appendPacketRecord("third");

    const fs::path second = packets / "ac-packets-2024-05-01-18-12.packets";
    ASSERT_EQ(logger.packetLogPath(), second);
    // The new header is 1714586862123 + 300000 = 1714587162123 ms.
    EXPECT_EQ(readFile(first), header(1714586862123) + record(0, "first") + record(300000, "second"));
    // Record times count from the new start.
    EXPECT_EQ(readFile(second), header(1714587162123) + record(10, "third"));
}

// A restart of the race server (a new start of the same log) or of the writer
// (another log) within the minute continues that minute's file: nothing
// received before is lost.
TEST_F(PacketLoggingTest, ARestartWithinTheMinuteAppendsToThatMinutesFile)
{
    struct Case {
        const char* what;
        bool newWriter;
    };
    const Case cases[] = {{"the race server restarted", false}, {"the writer restarted", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string prefix = c.newWriter ? "writer" : "server";
        // Held through a pointer so the writer-restart case can drop the first logger and make a
        // new one.
        auto logger = std::make_unique<ClockedLog>();
        logger->startPacketLogging(prefix);
        logger->appendPacketRecord("kept across the restart");
        if (c.newWriter) {
            logger = std::make_unique<ClockedLog>();
        }
        // Ten seconds later is still the same minute, so the same file name is chosen again.
        logger->now += 10s;
        logger->startPacketLogging(prefix);
        logger->appendPacketRecord("after it");

        // The file holds both runs: a second header 10000 ms later (1714586872123) and a record
        // counted from it, after the earlier bytes.
        EXPECT_EQ(readFile(packets / (prefix + "-2024-05-01-18-07.packets")),
                  header(1714586862123) + record(0, "kept across the restart") + header(1714586872123) +
                      record(0, "after it"));
    }
    // Exactly two files exist, one per prefix; neither restart made a second file.
    EXPECT_EQ(std::distance(fs::directory_iterator(packets), fs::directory_iterator{}), 2);
}

// Whatever someone else put under the file's name is refused with a warning
// and never written through: a link's target, or a file that has a second
// name there, keeps its bytes, and a link to no file makes none.
TEST_F(PacketLoggingTest, WhatIsNotTheWritersOwnUnderTheNameIsRefusedAndLeftAsItIs)
{
    // The real file that the links point at, with content checked at the end.
    const fs::path map = dir.write("cache/live-track-maps/map_t_c.svg", "<svg/>\n");
    // Never created; the dangling link points here.
    const fs::path unborn = dir.path() / "cache/live-track-maps/map_u_c.svg";
    struct Case {
        const char* prefix;
        std::function<void(const fs::path&)> place;
        const char* reason;
    };
    // Each case puts an entry under the name the logger will pick at START_NS, with the reason
    // text expected in its warning.
    std::vector<Case> cases = {
        {"link", [&](const fs::path& file) { fs::create_symlink(map, file); }, "it is a symbolic link"},
        {"link-to-none", [&](const fs::path& file) { fs::create_symlink(unborn, file); }, "it is a symbolic link"},
        {"hard-link", [&](const fs::path& file) { fs::create_hard_link(map, file); },
         "it has more than one name (a hard link)"},
    };
    // Only root can give a file to another user.
    if (::geteuid() == 0) {
        // Root can chown to any id; adding 4242 to the own id gives a different owner.
        cases.push_back({"other-user",
                         [](const fs::path& file) {
                             std::ofstream(file) << "someone else's\n";
                             ASSERT_EQ(::chown(file.c_str(), ::geteuid() + 4242, ::getegid()), 0);
                         },
                         "it belongs to another user"});
    }
    // Created first so each placement can put its entry into the folder.
    fs::create_directories(packets);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        const fs::path file = packets / (std::string(c.prefix) + "-2024-05-01-18-07.packets");
        c.place(file);
        LogCapture log;
        ClockedLog logger;
        // The start is refused, so the append and close that follow run with no open log and must
        // write nothing.
        logger.startPacketLogging(c.prefix);
        logger.appendPacketRecord("datagram");
        logger.closePacketLog();
        // Exactly one warning naming the path and the reason is expected per case.
        EXPECT_EQ(log.count(spdlog::level::warn, "Cannot start packet logging: Refusing to write the log into " +
                                                     file.string() + ": " + c.reason),
                  1u)
            << log.dump();
    }
    // Neither the symbolic link nor the hard link changed the target's bytes.
    EXPECT_EQ(readFile(map), "<svg/>\n");
    // Opening did not follow the dangling link and create its target.
    EXPECT_FALSE(fs::exists(unborn));
    if (::geteuid() == 0) {
        EXPECT_EQ(readFile(packets / "other-user-2024-05-01-18-07.packets"), "someone else's\n");
    }
}

TEST_F(PacketLoggingTest, NothingIsWrittenWhileNoLogIsOpen)
{
    ClockedLog logger;
    // Appending and closing before any start must not even create the logs directory.
    logger.appendPacketRecord("before start");
    logger.closePacketLog();
    EXPECT_FALSE(fs::exists(dir.path() / "logs"));

    logger.startPacketLogging("ac-packets");
    logger.closePacketLog();
    logger.appendPacketRecord("after close");
    // After close, the append writes nothing: the file holds only the header.
    EXPECT_EQ(readFile(logger.packetLogPath()), header(1714586862123));
}

TEST_F(PacketLoggingTest, FileThatCannotBeCreatedLosesRecordsWithoutFailing)
{
    // A folder where the log file should be: the open fails.
    fs::create_directories(packets / "ac-packets-2024-05-01-18-07.packets");
    // The folder sits exactly where the file named for START_NS would go, so the open fails.
    ClockedLog logger;
    // Neither the failed start nor the append with no file throws.
    EXPECT_NO_THROW(logger.startPacketLogging("ac-packets"));
    EXPECT_NO_THROW(logger.appendPacketRecord("lost"));

    // The next start, a minute later, works again.
    logger.now += 1min;
    // A minute later the name changes, so the folder no longer blocks the open.
    logger.startPacketLogging("ac-packets");
    logger.appendPacketRecord("kept");
    // The start is 1714586862123 + 60000 = 1714586922123 ms.
    EXPECT_EQ(readFile(packets / "ac-packets-2024-05-01-18-08.packets"),
              header(1714586922123) + record(0, "kept"));
}

TEST_F(PacketLoggingTest, RealClockStampsTheStartAndRecordsInMilliseconds)
{
    // Built directly, with the absolute packets path and the real clock.
    PacketLogging logger(packets);
    // before and after bracket the start and the record in milliseconds, so the stored values can
    // be range-checked.
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    logger.startPacketLogging("real");
    logger.appendPacketRecord("x");
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    logger.closePacketLog();

    const std::string bytes = readFile(logger.packetLogPath());
    // 9 header bytes + 8 time + 8 length + 1 payload byte + 1 zero byte = 27.
    ASSERT_EQ(bytes.size(), 9u + 8 + 8 + 1 + 1);
    // Rebuilds an eight-byte little-endian value by shifting in bytes from the highest offset
    // down, undoing le64.
    auto readLe = [&](std::size_t at) {
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) {
            v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        }
        return static_cast<std::int64_t>(v);
    };
    const std::int64_t start = readLe(0);
    EXPECT_GE(start, before);
    EXPECT_LE(start, after);
    // The record's time sits at offset 9, just after the header, and lies between 0 and after -
    // start.
    EXPECT_GE(readLe(9), 0);
    EXPECT_LE(readLe(9), after - start);
    // From offset 17: the length 1 as eight bytes, the payload x, then the closing zero byte.
    EXPECT_EQ(bytes.substr(17), le64(1).substr(0, 8) + "x" + std::string(1, '\0'));
}
