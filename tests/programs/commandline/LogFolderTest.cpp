#include <sys/socket.h>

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

} // namespace
