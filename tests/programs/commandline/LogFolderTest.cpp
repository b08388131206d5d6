#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ChildProcess.hpp"
#include "support/FreePort.hpp"
#include "support/TempDir.hpp"

namespace fs = std::filesystem;
using Velmora::TestSupport::freePort;
using Velmora::TestSupport::ProgramResult;
using Velmora::TestSupport::readFile;
using Velmora::TestSupport::runProgram;
using Velmora::TestSupport::TempDir;

namespace {

// Under the installed units each program logs into the folder systemd's
// LogsDirectory= gives it, which systemd names in LOGS_DIRECTORY: nothing
// goes to logs/ in the shared working directory. Both programs start with
// file logging and end on a database that does not run, after their first
// lines.
TEST(LogFolderTest, EachProgramLogsIntoTheFolderItsUnitGivesIt)
{
    const std::string unreachable = "[database]\npassword = \"pw\"\nhost = \"127.0.0.1\"\nport = " +
                                    std::to_string(freePort(SOCK_STREAM)) + "\n";
    struct Case {
        const char* program;
        const char* binary;
        std::string toml;
        const char* logName;
    };
    const std::vector<Case> cases = {
        {"VelmoraWriter", VELMORA_WRITER_BINARY,
         "game.path = \"game\"\napp.server.cache.path = \"cache\"\nwriter.http.port = 0\n" + unreachable,
         "velmora-writer"},
        {"VelmoraHttp", VELMORA_HTTP_BINARY, unreachable, "velmora-http"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const TempDir dir;
        const fs::path cwd = fs::canonical(dir.path());
        dir.write("game/cfg/server_cfg.ini",
                  "[SERVER]\nUDP_PLUGIN_LOCAL_PORT=12000\nUDP_PLUGIN_ADDRESS=127.0.0.1:11000\nMAX_CLIENTS=24\n");
        dir.write("config.toml", c.toml);
        const fs::path own = cwd / "var-log" / c.logName;
        fs::create_directories(own);
        const ProgramResult r = runProgram("/usr/bin/env",
                                           {"LOGS_DIRECTORY=" + own.string() + ":" + (cwd / "second").string(),
                                            c.binary, "config.toml"},
                                           cwd, std::chrono::seconds(60));
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        std::smatch printed;
        ASSERT_TRUE(std::regex_search(r.out, printed, std::regex("Logging to file: (.*) \n"))) << r.out;
        const fs::path log = printed[1].str();
        EXPECT_EQ(log.parent_path(), own);
        EXPECT_TRUE(std::regex_match(log.filename().string(),
                                     std::regex(std::string(c.logName) + R"(-\d{4}-\d\d-\d\d-\d\d-\d\d\.log)")))
            << log;
        EXPECT_NE(readFile(log).find("] [info] Log level: info\n"), std::string::npos) << readFile(log);
        EXPECT_FALSE(fs::exists(cwd / "logs")) << "nothing in the working directory";
        EXPECT_FALSE(fs::exists(cwd / "second")) << "only the first folder systemd names";
    }
}

// A program started by hand where it cannot make its log folder ends with
// one line on standard error that names the folder and the two ways to
// choose another. Root may write any folder: the folder is named under a
// regular file, or, as root, the program runs as an ordinary user in a
// folder of root's.
TEST(LogFolderTest, AFolderItCannotMakeEndsItNamingTheFolderAndHowToChooseAnother)
{
    struct Case {
        const char* what;
        const char* program;
        const char* binary;
        bool ordinaryUser; // else LOGS_DIRECTORY names the folder
        const char* folder; // below the working directory
        const char* reason;
    };
    const std::string notUsed = "[database]\npassword = \"pw\"\nhost = \"127.0.0.1\"\nport = " +
                                std::to_string(freePort(SOCK_STREAM)) + "\n";
    const std::string writerKeys = "game.path = \"game\"\napp.server.cache.path = \"cache\"\nwriter.http.port = 0\n";
    std::vector<Case> cases = {
        {"named under a file", "VelmoraWriter", VELMORA_WRITER_BINARY, false, "file/logs", "Not a directory"},
        {"named under a file", "VelmoraHttp", VELMORA_HTTP_BINARY, false, "file/logs", "Not a directory"},
    };
    if (::geteuid() == 0) {
        cases.push_back({"logs/ as an ordinary user", "VelmoraWriter", VELMORA_WRITER_BINARY, true, "logs",
                         "Permission denied"});
        cases.push_back({"logs/ as an ordinary user", "VelmoraHttp", VELMORA_HTTP_BINARY, true, "logs",
                         "Permission denied"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + ", " + c.what);
        const TempDir dir;
        const fs::path cwd = fs::canonical(dir.path());
        fs::permissions(cwd, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        dir.write("game/cfg/server_cfg.ini",
                  "[SERVER]\nUDP_PLUGIN_LOCAL_PORT=12000\nUDP_PLUGIN_ADDRESS=127.0.0.1:11000\nMAX_CLIENTS=24\n");
        dir.write("config.toml", (std::string(c.program) == "VelmoraWriter" ? writerKeys : "") + notUsed);
        dir.write("file", "");
        // The writer's cache folder, which it may write whoever runs it.
        fs::create_directory(cwd / "cache");
        fs::permissions(cwd / "cache", fs::perms::all);
        std::vector<std::string> arguments = {"LOGS_DIRECTORY=" + (cwd / c.folder).string()};
        if (c.ordinaryUser) {
            arguments = {"-u", "LOGS_DIRECTORY", "/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                         "--clear-groups"};
        }
        arguments.insert(arguments.end(), {c.binary, "config.toml"});
        const ProgramResult r = runProgram("/usr/bin/env", arguments, cwd, std::chrono::seconds(60));
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const std::string line = std::string(c.program) + ": Cannot create the log folder " +
                                 (cwd / c.folder).string() + ": " + c.reason +
                                 ". Name a folder this program may write in LOGS_DIRECTORY, or log to standard "
                                 "output with log.target = \"console\"\n";
        EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(cwd / "logs"));
    }
}

} // namespace
