#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "support/ScopedCurrentPath.hpp"
#include "support/TempDir.hpp"
#include "util/Logging.hpp"

namespace fs = std::filesystem;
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
