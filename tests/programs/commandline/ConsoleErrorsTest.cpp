/*
 * Runs the writer and HTTP programs as an operator would, each in a fresh temporary folder holding
 * its own config.toml. Every failed start-up must exit with status 1 and leave one line on
 * standard error that names what to change. The cases are built from shared pieces: the writer's
 * required keys, a database section aimed at a port nobody listens on, and a server section aimed
 * at a port this test holds.
 */
#include <sys/socket.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "support/ChildProcess.hpp"
#include "support/FreePort.hpp"
#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"

namespace fs = std::filesystem;
using Velmora::TestSupport::freePort;
using Velmora::TestSupport::ProgramResult;
using Velmora::TestSupport::runProgram;
using Velmora::TestSupport::TempDir;
using Velmora::TestSupport::TestDatabase;

namespace {

// A minimal race-server file for each case's game folder, so the writer gets past reading
// cfg/server_cfg.ini whenever game.path names "game".
const std::string SERVER_CFG =
    "[SERVER]\nUDP_PLUGIN_LOCAL_PORT=12000\nUDP_PLUGIN_ADDRESS=127.0.0.1:11000\nMAX_CLIENTS=24\n";

// The writer's keys that have no default, pointing into the working directory.
const std::string WRITER_KEYS = "game.path = \"game\"\napp.server.cache.path = \"cache\"\nwriter.http.port = 0\n";

// The line of standard error that starts with `start`; empty when none does.
std::string lineStarting(const std::string& text, const std::string& start)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // rfind from position 0 can only match at index 0, so this tests for a prefix without
        // scanning the rest of the line.
        if (line.rfind(start, 0) == 0) {
            return line;
        }
    }
    return "";
}

std::string replaced(std::string text, const std::string& mark, const std::string& value)
{
    // The search resumes after the inserted value, so a value that itself contains the mark is not
    // replaced again and the loop ends.
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
        text.replace(at, mark.size(), value);
    }
    return text;
}

// A start-up that fails, run as the operator runs it, must say on one line
// of the console what to mend: the file, the line, the key, host and port.
TEST(ConsoleErrorsTest, StartupErrorsNameWhatToMend)
{
    const TestDatabase database;
    // Held for the whole test: the web server's port that is in use.
    boost::asio::io_context io;
    // Binding port 0 lets the system pick a free port. Keeping the acceptor alive for the whole
    // test keeps that port busy, so the HTTP program's own bind fails.
    boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const std::string taken = std::to_string(holder.local_endpoint().port());
    // Nobody listens there: the database that does not run.
    const std::string closed = std::to_string(freePort(SOCK_STREAM));
    const std::string unreachable = "[database]\npassword = \"pw\"\nhost = \"127.0.0.1\"\nport = " + closed + "\n";
    const std::string serving = "log.target = \"console\"\napp.server.host = \"127.0.0.1\"\napp.server.port = " +
                                taken + "\n" + database.configToml();

    struct Case {
        const char* name;
        const char* program;
        std::string toml; // empty: no file at all
        std::string line;  // the start of the line on standard error
        std::vector<std::string> names; // further pieces that line holds
    };
    // Each case fails at a different start-up step: reading the file, required keys, the game
    // folder, the database, then the HTTP bind. The later cases supply everything the earlier
    // steps need, so only the intended step fails.
    const std::vector<Case> cases = {
        {"no file", "VelmoraWriter", "", "VelmoraWriter: Cannot parse config file: File could not be opened for reading",
         {"(config.toml)"}},
        {"no file", "VelmoraHttp", "", "VelmoraHttp: Cannot parse config file: File could not be opened for reading",
         {"(config.toml)"}},
        {"TOML error", "VelmoraWriter", "game.path = \"game\"\n\nthis is = not toml [\n",
         "VelmoraWriter: Cannot parse config file: ", {"(config.toml, line 3)"}},
        {"TOML error", "VelmoraHttp", "[log]\ntarget = \"console\"\ntarget = \"file\"\n",
         "VelmoraHttp: Cannot parse config file: ", {"(config.toml, line 3)"}},
        {"several keys missing", "VelmoraWriter", "log.target = \"console\"\n",
         "VelmoraWriter: \"game.path\", \"database.password\", \"app.server.cache.path\", \"writer.http.port\" "
         "missing in the config file. Shutting down...",
         {}},
        {"no game folder", "VelmoraWriter",
         "log.target = \"console\"\n" + replaced(WRITER_KEYS, "\"game\"", "\"nowhere\"") + unreachable,
         "VelmoraWriter: \"game.path\" names the folder ",
         {"nowhere, which cannot be used: it does not exist",
          "the race server's folder, which holds cfg/server_cfg.ini"}},
        {"game folder without server_cfg.ini", "VelmoraWriter",
         "log.target = \"console\"\n" + replaced(WRITER_KEYS, "\"game\"", "\"cache\"") + unreachable,
         "VelmoraWriter: Cannot open file: ",
         {"cache/cfg/server_cfg.ini", "\"game.path\" must name the race server's folder"}},
        {"database not running", "VelmoraWriter", "log.target = \"console\"\n" + WRITER_KEYS + unreachable,
         "VelmoraWriter: Cannot connect to the database: Can't connect to server on '127.0.0.1'",
         {"database server 127.0.0.1:" + closed, "\"database.host\" and \"database.port\"",
          "check that the database server runs"}},
        {"database not running", "VelmoraHttp", "log.target = \"console\"\n" + unreachable,
         "VelmoraHttp: Cannot connect to the database: Can't connect to server on '127.0.0.1'",
         {"database server 127.0.0.1:" + closed, "\"database.host\" and \"database.port\"",
          "check that the database server runs"}},
        {"port in use", "VelmoraHttp", serving,
         "VelmoraHttp: Address already in use: 127.0.0.1:" + taken +
             " (set by \"app.server.host\" and \"app.server.port\")",
         {}},
        // It goes on to serve when the port is free; here the port ends it.
        {"no document root", "VelmoraHttp", "app.server.doc.root = \"nowhere\"\n" + replaced(serving, "console", "file"),
         "VelmoraHttp: warning: HTML/Doc root nowhere is not a folder", {"\"app.server.doc.root\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + ", " + c.name);
        const TempDir dir;
        // Every case gets the same game and cache folders, so the TOML alone decides which step
        // fails; the game-folder cases point game.path at a missing folder or at cache, which has
        // no cfg/server_cfg.ini.
        dir.write("game/cfg/server_cfg.ini", SERVER_CFG);
        fs::create_directories(dir.path() / "cache");
        // An empty toml leaves the file out entirely, which the "no file" cases rely on.
        if (!c.toml.empty()) {
            dir.write("config.toml", c.toml);
        }
        const std::string binary = std::string(c.program) == "VelmoraWriter" ? VELMORA_WRITER_BINARY
                                                                             : VELMORA_HTTP_BINARY;
        // Each run is bounded by 60 seconds; a program still running then is killed, and its
        // status is not taken from an exit.
        const ProgramResult r = runProgram(binary, {"config.toml"}, dir.path(), std::chrono::seconds(60));
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const std::string line = lineStarting(r.err, c.line);
        // ASSERT ends this case when no line matches, since searching an empty line for the
        // further pieces would only add noise.
        ASSERT_NE(line, "") << "standard error:\n" << r.err;
        for (const std::string& name : c.names) {
            EXPECT_NE(line.find(name), std::string::npos) << name << "\n" << line;
        }
    }
}

} // namespace
