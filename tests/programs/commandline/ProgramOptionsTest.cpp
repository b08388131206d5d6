/*
 * Runs each of the three programs with only --help, -h, --version or an unknown option, in an
 * empty temporary folder. It checks the exit status, the printed usage, an empty standard error,
 * and that nothing is read or written. PROGRAMS holds what each usage must contain, and the second
 * test fills <p>, <args> and <mentions> from it. The first test also checks that each sample file
 * a usage names exists in the source tree.
 */
#include <filesystem>
#include <regex>
#include <set>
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
    std::set<std::string> samples; // the sample configurations the usage points to
};

const std::vector<Program> PROGRAMS = {
    {"VelmoraWriter", VELMORA_WRITER_BINARY, "[path to config.toml]", "config/config.toml", {"config.example.toml"}},
    {"VelmoraHttp", VELMORA_HTTP_BINARY, "[path to config.toml]", "config/config.toml", {"http.example.toml"}},
    {"VelmoraTool", VELMORA_TOOL_BINARY, "[track folder [layout] | tracks folder]", "<game>/content/tracks", {}},
};

// The usage of each program sends an operator to its own sample
// configuration, one the repository holds, and to no other program's.
TEST(ProgramOptionsTest, HelpNamesTheProgramsOwnSampleConfiguration)
{
    // Any name of word characters ending in .example.toml is collected, so a usage that names
    // another program's sample shows up as an extra entry in the set.
    static const std::regex sample(R"([A-Za-z0-9_]+\.example\.toml)");
    for (const Program& program : PROGRAMS) {
        SCOPED_TRACE(program.name);
        const TempDir dir;
        const ProgramResult r = runProgram(program.binary, {"--help"}, dir.path(), std::chrono::seconds(60));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::set<std::string> named;
        for (std::sregex_iterator it(r.out.begin(), r.out.end(), sample), end; it != end; ++it) {
            named.insert(it->str());
        }
        // Comparing whole sets fails both when the usage leaves out its own sample and when it
        // names another one. For VelmoraTool the expected set is empty.
        EXPECT_EQ(named, program.samples) << r.out;
        for (const std::string& file : named) {
            EXPECT_TRUE(fs::is_regular_file(fs::path(VELMORA_SOURCE_DIR) / file)) << file;
        }
    }
}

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
        {{"--version"}, 0, "<p> 1.6\n", ""},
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
                    // Replaces every occurrence. An empty outHolds stays empty and HasSubstr of ""
                    // always matches, so those cases check only the start of the output.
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
            // Standard error must stay empty even for the unknown option, whose message and usage
            // go to standard output.
            EXPECT_EQ(r.err, "");
            EXPECT_THAT(r.out, testing::Not(HasSubstr("Reading config from file")));
            EXPECT_THAT(r.out, testing::Not(HasSubstr("Starting VelmoraTool")));
            // The folder was empty before the run, so any entry in it means the program wrote
            // something.
            EXPECT_TRUE(fs::is_empty(dir.path())) << "nothing is written";
        }
    }
}

} // namespace
