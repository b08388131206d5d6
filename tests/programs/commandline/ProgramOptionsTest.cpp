#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/ChildProcess.hpp"
#include "support/TempDir.hpp"

namespace fs = std::filesystem;
using Velmora::TestSupport::ProgramResult;
using Velmora::TestSupport::runProgram;
using Velmora::TestSupport::TempDir;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

struct Program {
    const char* name;
    const char* binary;
    const char* argumentsLine; // the usage line's arguments
    const char* mentions;      // what the usage must explain
};

const std::vector<Program> PROGRAMS = {
    {"VelmoraWriter", VELMORA_WRITER_BINARY, "[path to config.toml]", "config/config.toml"},
    {"VelmoraHttp", VELMORA_HTTP_BINARY, "[path to config.toml]", "config/config.toml"},
    {"VelmoraTool", VELMORA_TOOL_BINARY, "[track folder [layout] | tracks folder]", "<game>/content/tracks"},
};

// Each program is run in an empty folder that would be taken as its track
// folder or searched for its configuration: nothing of that may happen.
TEST(ProgramOptionsTest, HelpAndVersionAnswerWithoutReadingAConfigurationOrAFolder)
{
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string outStart; // with <p> for the program's name
        std::string outHolds;
    };
    const std::vector<Case> cases = {
        {{"--help"}, 0, "Usage: <p> <args>\n", "--version"},
        {{"-h"}, 0, "Usage: <p> <args>\n", "<mentions>"},
        {{"--version"}, 0, "<p> 1.5\n", ""},
        {{"--bogus"}, 1, "Unknown option: --bogus\nUsage: <p> <args>\n", "--help"},
        {{"config.toml", "--help"}, 0, "Usage: <p>", ""},
    };
    for (const Program& program : PROGRAMS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(program.name) + " " + c.arguments.front());
            const auto fill = [&](std::string text) {
                for (const auto& [mark, value] : {std::pair<std::string, std::string>{"<p>", program.name},
                                                  {"<args>", program.argumentsLine},
                                                  {"<mentions>", program.mentions}}) {
                    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
                        text.replace(at, mark.size(), value);
                    }
                }
                return text;
            };
            const TempDir dir;
            const ProgramResult r = runProgram(program.binary, c.arguments, dir.path(), std::chrono::seconds(60));
            EXPECT_EQ(r.status, c.status) << r.out << r.err;
            EXPECT_THAT(r.out, StartsWith(fill(c.outStart)));
            EXPECT_THAT(r.out, HasSubstr(fill(c.outHolds)));
            EXPECT_EQ(r.err, "");
            EXPECT_THAT(r.out, testing::Not(HasSubstr("Reading config from file")));
            EXPECT_THAT(r.out, testing::Not(HasSubstr("Starting VelmoraTool")));
            EXPECT_TRUE(fs::is_empty(dir.path())) << "nothing is written";
        }
    }
}

} // namespace
