/*
 * Runs the VelmoraWriter program as a child process in a fresh temporary directory and checks what
 * it prints, where it puts its log and the status it ends with. The fixture writes a valid
 * race-server config and builds TOML configurations whose database is a closed loopback port. Its
 * run helper checks after every start that the database password shows on neither output stream.
 * In every test here the start ends early, on a configuration error or on the refused database
 * connection, so startup can be checked without a database.
 */
#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ChildProcess.hpp"
#include "support/TempDir.hpp"

namespace fs = std::filesystem;
using ProcessResult = Velmora::TestSupport::ProgramResult;
using Velmora::TestSupport::readFile;
using Velmora::TestSupport::runProgram;
using Velmora::TestSupport::TempDir;

namespace {

// Written into the generated configurations; run searches both output streams for it after each
// start.
const std::string PASSWORD = "Pw-s3cret-9";
// The race server's config: two plugin settings and a client count. Cases that need it broken or
// absent overwrite or remove this file.
const std::string SERVER_CFG =
    "[SERVER]\nUDP_PLUGIN_LOCAL_PORT=12000\nUDP_PLUGIN_ADDRESS=127.0.0.1:11000\nMAX_CLIENTS=24\n";
// A line of the configured logger: local time with offset, thread id, level.
// Status of a start that got past the banner and found no database.
constexpr int NO_DATABASE = 1;
// Matches a bracketed timestamp with seconds and a signed hours:minutes offset, then the bracketed
// thread tag and one space; callers append the bracketed level and the message.
const std::string LINE_PREFIX = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d\d:\d\d\] \[thread-\d+\] )";

using ProcessResult = Velmora::TestSupport::ProgramResult;

// A working directory holding a race-server folder "game" with its server_cfg.ini.
class WriterProcessTest : public testing::Test {
protected:
    // The temporary path is made canonical so that paths built from cwd match, character for
    // character, the absolute paths the program prints.
    WriterProcessTest()
        : cwd(fs::canonical(dir.path()))
    {
        // Every test starts with a valid server config; only the startup-failure cases replace or
        // remove it.
        dir.write("game/cfg/server_cfg.ini", SERVER_CFG);
    }

    // The database is a closed loopback port: after the banner the start ends
    // with the refused connection (status 1), before any thread is started.
    static std::string config(const std::string& extra)
    {
        // The extra text goes last, so a table header in it such as [log] only claims the keys
        // after it and leaves the base keys at top level.
        return "game.path = \"game\"\napp.server.cache.path = \"cache\"\nwriter.http.port = 0\ndatabase.password = \"" +
               PASSWORD + "\"\ndatabase.host = \"127.0.0.1\"\ndatabase.port = 1\n" + extra;
    }

    // Runs VelmoraWriter in `cwd` with `args`; stdout and stderr are kept apart.
    ProcessResult run(const std::vector<std::string>& args = {}) const
    {
        // These checks run on every start, including starts whose caller then expects a failure; a
        // leak fails the test, but the result is still returned.
        const ProcessResult result = Velmora::TestSupport::runProgram(VELMORA_WRITER_BINARY, args, cwd);
        // Whatever happened, the database password never shows.
        EXPECT_EQ(result.out.find(PASSWORD), std::string::npos) << result.out;
        EXPECT_EQ(result.err.find(PASSWORD), std::string::npos) << result.err;
        return result;
    }

    // Formats the UTC minute of the time point: %F gives the year-month-day part, so 13:07:45 UTC
    // becomes velmora-writer-YYYY-MM-DD-13-07.log. The 32-byte buffer holds the 16 characters.
    // gmtime_r is the POSIX call.
    static std::string logFileName(std::chrono::system_clock::time_point when)
    {
        const std::time_t t = std::chrono::system_clock::to_time_t(when);
        std::tm utc{};
        ::gmtime_r(&t, &utc);
        char text[32];
        std::strftime(text, sizeof text, "%F-%H-%M", &utc);
        return std::string("velmora-writer-") + text + ".log";
    }

    static bool hasLine(const std::string& text, const std::string& pattern)
    {
        // The regex has no multiline anchors, so the pattern is framed by a newline or the
        // string's edge on each side to match one whole line, not part of one.
        return std::regex_search(text, std::regex("(^|\n)" + pattern + "(\n|$)"));
    }

    // Declared before cwd, so it is constructed first and cwd's initializer can read its path.
    TempDir dir;
    fs::path cwd;
};

std::string escaped(const std::string& text)
{
    // Puts a backslash before each regex metacharacter; $& in the replacement is the matched
    // character, so a.b(c) becomes a\.b\(c\). This lets paths and messages sit literally inside
    // patterns.
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

} // namespace

TEST_F(WriterProcessTest, ArgumentsAndConfigurationLookup)
{
    // With no argument and no config found, the message ends without a newline.
    ProcessResult r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Cannot find config.toml file. Shutting down...");

    // Two arguments are refused before any lookup; the usage line names a single path.
    r = run({"a.toml", "b.toml"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Wrong number of arguments\n./VelmoraWriter [absolute path to config.toml]\n");

    // A folder named config.toml is not a configuration file.
    fs::create_directory(cwd / "config.toml");
    r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Cannot find config.toml file. Shutting down...");

    // The folder named config.toml is still there, so the lookup passes over it and reads
    // config/config.toml, printing its absolute path.
    dir.write("config/config.toml", config("log.target = \"console\"\n"));
    r = run();
    // Status 1 is shared with the configuration failures, so only the output tells the two apart.
    EXPECT_EQ(r.status, NO_DATABASE) << r.out << r.err;
    // rfind from position 0 can only match at the start, so this checks that stdout begins with
    // the line.
    EXPECT_EQ(r.out.rfind("Reading config from file: " + (cwd / "config/config.toml").string() + "\n", 0), 0u)
        << r.out;

    // fs::remove deletes the empty folder. With both files present, the top-level config.toml is
    // the one read.
    fs::remove(cwd / "config.toml");
    dir.write("config.toml", config("log.target = \"console\"\n"));
    r = run();
    EXPECT_EQ(r.status, NO_DATABASE) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("Reading config from file: " + (cwd / "config.toml").string() + "\n", 0), 0u) << r.out;

    // The argument is taken as given, relative to the working directory.
    dir.write("other/my.toml", config("log.target = \"console\"\n"));
    r = run({"other/my.toml"});
    EXPECT_EQ(r.status, NO_DATABASE) << r.out << r.err;
    // The path is printed exactly as passed, not made absolute.
    EXPECT_EQ(r.out.rfind("Reading config from file: other/my.toml\n", 0), 0u) << r.out;
}

TEST_F(WriterProcessTest, StartupFailuresEndWithStatusOne)
{
    // Each case gives the config.toml text, the server_cfg.ini text (empty for no file, "folder"
    // for a directory of that name) and the error, or its start, that must be reported. The
    // "missing file" name skips writing config.toml. One case uses CRLF line endings, and one
    // points the cache path at config.toml itself, a file.
    const struct {
        std::string name;
        std::string toml;
        std::string serverCfg;
        std::string error;
    } cases[] = {
        {"missing file", "", SERVER_CFG, "Cannot parse config file: File could not be opened for reading"},
        {"not TOML", "game.path = \n", SERVER_CFG, "Cannot parse config file: "},
        {"no game.path", "[database]\npassword = \"" + PASSWORD + "\"\n", SERVER_CFG,
         "\"game.path\", \"app.server.cache.path\", \"writer.http.port\" missing in the config file. Shutting "
         "down..."},
        {"no database.password", "game.path = \"game\"\n", SERVER_CFG,
         "\"database.password\", \"app.server.cache.path\", \"writer.http.port\" missing in the config file. "
         "Shutting down..."},
        {"no server_cfg.ini", config("ac.server.udp.port = 9000\nac.server.udp.local.port = 9001\n"), "",
         "Cannot open file: " + (cwd / "game/cfg/server_cfg.ini").string()},
        {"no plugin in server_cfg.ini", config("ac.server.udp.port = 9000\nac.server.udp.local.port = 9001\n"),
         "[SERVER]\nMAX_CLIENTS=24\n",
         "Missing config 'SERVER.UDP_PLUGIN_LOCAL_PORT' in: " + (cwd / "game/cfg/server_cfg.ini").string()},
        {"plugin port not a number", config(""), "[SERVER]\nUDP_PLUGIN_LOCAL_PORT=x\nUDP_PLUGIN_ADDRESS=h:1\n",
         "UDP_PLUGIN_LOCAL_PORT value 'x' is not a number. Please fix and try again..."},
        {"plugin port 0", config(""), "[SERVER]\r\nUDP_PLUGIN_LOCAL_PORT=0\r\nUDP_PLUGIN_ADDRESS=127.0.0.1:11000\r\n",
         "UDP_PLUGIN_LOCAL_PORT value '0' is not a port between 1 and 65535. Please fix and try again..."},
        {"configured port 65536", config("ac.server.udp.local.port = 65536\n"), SERVER_CFG,
         "\"ac.server.udp.local.port\" value 65536 is not a port between 1 and 65535."},
        {"log target File", config("log.target = \"File\"\n"), SERVER_CFG,
         "Wrong log target: \"File\". Allowed are \"console\" or \"file\". Shutting down..."},
        {"server_cfg.ini is a folder", config(""), "folder",
         "Cannot read file: " + (cwd / "game/cfg/server_cfg.ini").string() + " (it is a folder)"},
        {"no cache path", "game.path = \"game\"\ndatabase.password = \"" + PASSWORD + "\"\n", SERVER_CFG,
         "\"app.server.cache.path\", \"writer.http.port\" missing in the config file. Shutting down..."},
        {"cache path is a file", std::regex_replace(config(""), std::regex("\"cache\""), "\"config.toml\""),
         SERVER_CFG,
         "\"app.server.cache.path\" names the folder " + (cwd / "config.toml").string() +
             ", which cannot be used: it is not a folder. Shutting down..."},
    };
    // Each case starts from scratch. remove_all is needed because an earlier case may have left
    // server_cfg.ini as a folder; the fixture's own file is replaced or removed here too.
    for (const auto& c : cases) {
        fs::remove(cwd / "config.toml");
        fs::remove_all(cwd / "game/cfg/server_cfg.ini");
        if (c.name != "missing file") {
            dir.write("config.toml", c.toml);
        }
        if (c.serverCfg == "folder") {
            fs::create_directories(cwd / "game/cfg/server_cfg.ini");
        } else if (!c.serverCfg.empty()) {
            dir.write("game/cfg/server_cfg.ini", c.serverCfg);
        }
        // The argument is relative, and the expected first line repeats it as given.
        const ProcessResult r = run({"config.toml"});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out.rfind("Reading config from file: config.toml\n", 0), 0u) << c.name << "\n" << r.out;
        // Logged at error level on the library's default console logger, and on standard error.
        EXPECT_NE(r.out.find("] [error] " + c.error), std::string::npos) << c.name << "\n" << r.out;
        EXPECT_EQ(r.err.rfind("VelmoraWriter: " + c.error, 0), 0u) << c.name << "\n" << r.err;
        EXPECT_EQ(r.out.find("Starting VelmoraWriter"), std::string::npos) << c.name;
        // Every case fails before file logging is set up, so no logs folder exists and no start
        // banner was printed.
        EXPECT_FALSE(fs::exists(cwd / "logs")) << c.name;
    }
}

TEST_F(WriterProcessTest, ConsoleTargetAnnouncesTheStart)
{
    dir.write("config.toml", config("log.target = \"console\"\n"));
    // With the console target, the banner lines carry the logger's full prefix on stdout and no
    // logs folder is made.
    const ProcessResult r = run();
    EXPECT_EQ(r.status, NO_DATABASE) << r.out << r.err;
    EXPECT_TRUE(hasLine(r.out, LINE_PREFIX + R"(\[info\] Log level: info)")) << r.out;
    EXPECT_TRUE(hasLine(r.out, LINE_PREFIX + R"(\[info\] Starting VelmoraWriter v1\.6 \.\.\.)")) << r.out;
    // The refused database connection is logged after the banner.
    EXPECT_GT(r.out.find("] [error] "), r.out.find("Starting VelmoraWriter")) << r.out;
    // No thread start is logged: the failure comes first.
    EXPECT_EQ(r.out.find("Starting UDPInfoFetcher thread"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(cwd / "logs"));
    // The database error also goes to standard error.
    const std::size_t logged = r.out.find("] [error] ");
    ASSERT_NE(logged, std::string::npos);
    // 10 is the length of "] [error] "; the message runs from there to the end of its line.
    const std::string error = r.out.substr(logged + 10, r.out.find('\n', logged) - logged - 10);
    // Standard error holds exactly that message, once, with the prefix and a newline.
    EXPECT_EQ(r.err, "VelmoraWriter: " + error + "\n");
}

TEST_F(WriterProcessTest, LogLevels)
{
    // At warn level the info lines, banner included, are dropped, but the error still shows.
    dir.write("config.toml", config("[log]\ntarget = \"console\"\nlevel = \"warn\"\n"));
    ProcessResult r = run();
    EXPECT_EQ(r.status, NO_DATABASE);
    EXPECT_EQ(r.out.find("Log level"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Starting VelmoraWriter"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("] [error] "), std::string::npos) << r.out;

    // An unknown level name is reported, naming the valid ones, and "info" is
    // used: the log is never silenced by a typo ("loud" used to do that).
    const std::string unknown = "Unknown log level \"loud\" in log.level: the valid levels are trace, debug, info, "
                                "warning (or warn), error (or err), critical and off. Using \"info\".";
    // No target is given, so the default file target is used, as the expected "Logging to file"
    // line shows.
    dir.write("config.toml", config("[log]\nlevel = \"loud\"\n"));
    r = run();
    EXPECT_EQ(r.status, NO_DATABASE);
    // All of stdout must match: the config path, the unknown-level warning as plain text, the log
    // path followed by a space, and the level line, with nothing else.
    const std::regex stdoutLines("Reading config from file: " + escaped((cwd / "config.toml").string()) + "\n" +
                                 escaped(unknown) + "\nLogging to file: " + escaped((cwd / "logs").string()) +
                                 R"(/velmora-writer-[0-9-]+\.log \nLog level: info\n)");
    EXPECT_TRUE(std::regex_match(r.out, stdoutLines)) << r.out;
    ASSERT_TRUE(fs::is_directory(cwd / "logs"));
    std::string log;
    // The file name depends on the minute, so every file in logs is read and joined.
    for (const auto& entry : fs::directory_iterator(cwd / "logs")) {
        log += readFile(entry.path());
    }
    // In the file the warning carries the logger's warning level and prefix.
    EXPECT_TRUE(hasLine(log, LINE_PREFIX + R"(\[warning\] )" + escaped(unknown))) << log;
    EXPECT_TRUE(hasLine(log, LINE_PREFIX + R"(\[info\] Log level: info)")) << log;
    EXPECT_TRUE(hasLine(log, LINE_PREFIX + R"(\[info\] Starting VelmoraWriter v1\.6 \.\.\.)")) << log;
    EXPECT_NE(log.find("] [error] "), std::string::npos) << log;
}

TEST_F(WriterProcessTest, FileTargetAppendsToTheMinutesLogFile)
{
    dir.write("config.toml", config(""));
    // before and after bracket both starts, so the file name carries the minute of one of them.
    const auto before = std::chrono::system_clock::now();
    const ProcessResult first = run();
    const ProcessResult second = run();
    const auto after = std::chrono::system_clock::now();
    ASSERT_EQ(first.status, NO_DATABASE) << first.out << first.err;
    ASSERT_EQ(second.status, NO_DATABASE) << second.out << second.err;
    // The console only says where the log is: the error that ended the start shows on standard error.
    EXPECT_EQ(first.err.rfind("VelmoraWriter: ", 0), 0U) << first.err;

    // The name carries the UTC minute of the start.
    const std::regex printed("Reading config from file: .*\nLogging to file: (.*) \nLog level: info\n");
    std::smatch m;
    // regex_match must cover all of stdout. The capture is the log path, which is followed by a
    // space before the newline.
    ASSERT_TRUE(std::regex_match(first.out, m, printed)) << first.out;
    const fs::path path = m[1].str();
    EXPECT_EQ(path.parent_path(), cwd / "logs");
    // A start near a minute boundary may fall in the later minute, so either name is accepted.
    EXPECT_TRUE(path.filename() == logFileName(before) || path.filename() == logFileName(after)) << path;

    const std::string log = readFile(path);
    EXPECT_TRUE(hasLine(log, LINE_PREFIX + R"(\[info\] Log level: info)")) << log;
    EXPECT_TRUE(hasLine(log, LINE_PREFIX + R"(\[info\] Starting VelmoraWriter v1\.6 \.\.\.)")) << log;
    // Identical stdout means both starts named the same file, so that file must hold both banners:
    // it was appended to, not truncated.
    if (second.out == first.out) {
        // Two starts in one minute: the second appends, nothing is lost.
        std::size_t starts = 0;
        // Searching again from at + 1 counts each occurrence once.
        for (std::size_t at = log.find("Starting VelmoraWriter"); at != std::string::npos;
             at = log.find("Starting VelmoraWriter", at + 1)) {
            ++starts;
        }
        EXPECT_EQ(starts, 2u) << log;
    }

    // A file named logs where the folder belongs stops the start.
    fs::remove_all(cwd / "logs");
    // A plain file where the logs folder belongs makes the start end with status 1, and the error
    // goes to the console.
    dir.write("logs", "not a folder");
    const ProcessResult blocked = run();
    EXPECT_EQ(blocked.status, 1);
    EXPECT_NE(blocked.out.find("] [error] "), std::string::npos) << blocked.out;
}
