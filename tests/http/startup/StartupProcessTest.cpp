/*
 * Tests that run the VelmoraHttp program as a child process in a temporary working directory.
 * runProgram is used for runs that end, and ChildProcess for servers that keep running and are
 * polled with answers until they serve. Each configuration is written as TOML into that directory.
 * serving builds one that reaches a real TestDatabase, while unreachableDatabase gets past logging
 * and fails on the database connection. Every finished run is checked for PASSWORD in its standard
 * output and error. The TLS test also checks the running server's output, so a leaked password or
 * passphrase fails the test.
 */
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "support/ChildProcess.hpp"
#include "support/ConfigFixture.hpp"
#include "support/Eventually.hpp"
#include "support/FreePort.hpp"
#include "support/TempDir.hpp"
#include "support/TestCertificate.hpp"
#include "support/TestDatabase.hpp"
#include "support/http/HttpClient.hpp"
#include "support/http/RouteTestSupport.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Velmora::TestSupport::ChildProcess;
using Velmora::TestSupport::countOf;
using Velmora::TestSupport::eventually;
using Velmora::TestSupport::freePort;
using Velmora::TestSupport::HttpClient;
using Velmora::TestSupport::ProgramResult;
using Velmora::TestSupport::readFile;
using Velmora::TestSupport::runProgram;
using Velmora::TestSupport::standInDocumentRoot;
using Velmora::TestSupport::TempDir;
using Velmora::TestSupport::TestDatabase;
using Velmora::TestSupport::TlsClientOptions;
using Velmora::TestSupport::tomlString;

// A distinct string used as the database password and as the TLS passphrase. Searching output for
// it detects any leak.
const std::string PASSWORD = "Pw-s3cret-9";

// A working directory for VelmoraHttp; the configuration logs to the console
// unless a test says otherwise.
class StartupProcessTest : public testing::Test {
protected:
    // cwd is the canonical form of the temporary directory. Expected paths, such as the one
    // checked at 674, are built from it.
    StartupProcessTest() : cwd(fs::canonical(dir.path())) {}

    // Settings that get past logging and then fail on the refused database port.
    static std::string unreachableDatabase(const std::string& extra = "")
    {
        // The [database] header comes after `extra`, so extra keys stay top-level under TOML's
        // table rules. Port 1 makes the connection fail.
        return "log.target = \"console\"\n" + extra + "\n[database]\npassword = \"" + PASSWORD +
               "\"\nhost = \"127.0.0.1\"\nport = 1\n";
    }

    // The database's own settings are appended last, after `extra`. The thread count defaults to
    // 2.
    std::string serving(const TestDatabase& database, std::uint16_t port, const std::string& extra = "",
                        int threads = 2) const
    {
        return "log.target = \"console\"\napp.server.host = \"127.0.0.1\"\napp.server.port = " + std::to_string(port) +
               "\napp.server.threads = " + std::to_string(threads) +
               "\napp.server.doc.root = " + tomlString(standInDocumentRoot().string()) + "\n" + extra + "\n" +
               database.configToml();
    }

    ProgramResult run(const std::vector<std::string>& args = {}) const
    {
        // Runs in cwd. Both output streams are then checked for the password.
        ProgramResult result = runProgram(VELMORA_HTTP_BINARY, args, cwd);
        EXPECT_EQ(result.out.find(PASSWORD), std::string::npos) << result.out;
        EXPECT_EQ(result.err.find(PASSWORD), std::string::npos) << result.err;
        return result;
    }

    // Runs the configuration in `toml` and returns what the program ended with.
    ProgramResult runConfig(const std::string& toml) const
    {
        // Written as config.toml in the working directory, which the program finds when given no
        // argument.
        dir.write("config.toml", toml);
        return run();
    }

    std::unique_ptr<ChildProcess> start(const std::string& toml, const std::vector<std::string>& prefix = {}) const
    {
        const fs::path config = dir.write("serve.toml", toml);
        std::vector<std::string> args = prefix;
        args.push_back(config.string());
        // With a prefix, /bin/sh runs the prefix's script with the program as $0 and the config
        // path as $1. Without a prefix, the program is run directly.
        const std::string binary = prefix.empty() ? VELMORA_HTTP_BINARY : "/bin/sh";
        // The child's output goes to serve.out in the working directory.
        return std::make_unique<ChildProcess>(binary, args, cwd, cwd / "serve.out");
    }

    static bool answers(std::uint16_t port, bool tls = false)
    {
        try {
            std::optional<TlsClientOptions> options;
            if (tls) {
                options = TlsClientOptions{};
            }
            // Any failure, such as a refused connection, a TLS error or the 2 s deadline, counts
            // as not answering, so eventually can poll it.
            return HttpClient(port, options, 2s).request("/bestlap").status == 200;
        } catch (const std::exception&) {
            return false;
        }
    }

    TempDir dir;
    fs::path cwd;
};

TEST_F(StartupProcessTest, RefusesWithoutConfigurationOrWithTooManyArguments)
{
    ProgramResult r = run();
    EXPECT_EQ(r.status, 1);
    // With no argument and no config.toml, the message is printed without a trailing newline.
    EXPECT_EQ(r.out, "Cannot find config.toml file. Shutting down...");

    r = run({"a.toml", "b.toml"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Wrong number of arguments\n./VelmoraHttp [absolute path to config.toml]\n");

    // A folder named config.toml does not count; config/config.toml does.
    fs::create_directories(cwd / "config.toml");
    dir.write("config/config.toml", unreachableDatabase());
    r = run();
    EXPECT_EQ(r.status, 1);
    // rfind at position 0 returning 0 means the output starts with this line.
    EXPECT_EQ(r.out.rfind("Reading config from file: " + (cwd / "config" / "config.toml").string() + "\n", 0), 0u)
        << r.out;
}

TEST_F(StartupProcessTest, FailuresAfterTheConfigurationWasFoundEndWithStatusOne)
{
    struct Case {
        std::string toml;
        std::string message;
    };
    // Each case must end with status 1 and print its message on standard output.
    const std::vector<Case> cases = {
        {"this is = not toml [", "Cannot parse config file: "},
        {"log.target = \"File\"", "Wrong log target: \"File\". Allowed are \"console\" or \"file\". Shutting down..."},
        {"log.target = \"console\"", "\"database.password\" missing in the config file. Shutting down..."},
        {unreachableDatabase(), "Cannot connect to the database"},
        {unreachableDatabase("app.server.port = 70000"), "\"app.server.port\" must be a port from 0 to 65535"},
        {unreachableDatabase("app.server.threads = -2"), "\"app.server.threads\" must be a thread count"},
        {unreachableDatabase("app.server.threads = 65536"), "\"app.server.threads\" must be a thread count"},
    };
    for (const Case& c : cases) {
        const ProgramResult r = runConfig(c.toml);
        EXPECT_EQ(r.status, 1) << c.toml;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.toml << "\n" << r.out;
        // Also on standard error, whatever the log target.
        EXPECT_NE(r.err.find("VelmoraHttp: " + c.message), std::string::npos) << c.toml << "\n" << r.err;
    }
    // A path that does not exist is still announced, then fails as a parse error.
    const ProgramResult missing = run({"missing.toml"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out.rfind("Reading config from file: missing.toml\n", 0), 0u);
    EXPECT_NE(missing.out.find("Cannot parse config file: "), std::string::npos);
}

TEST_F(StartupProcessTest, DatabaseSchemaMustBeOneThisVersionAccepts)
{
    TestDatabase database;
    const std::uint16_t port = freePort(SOCK_STREAM);
    struct Case {
        std::string version;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"1.2", "Current VelmoraHttp version is not compatible with underlying DB v1.2"},
        {"1.3", "Current VelmoraHttp version is not compatible with underlying DB v1.3"},
        {"1.4.1", "Current VelmoraHttp version is not compatible with underlying DB v1.4.1"},
        {"1.0", "Current VelmoraHttp version is not compatible with underlying DB v1.0"},
        {"1.2.3.4", "Invalid version string"},
    };
    for (const Case& c : cases) {
        // Puts each rejected schema version in place before starting the program.
        database.execute("UPDATE `schema_info` SET version = '" + c.version + "'");
        const ProgramResult r = runConfig(serving(database, port));
        EXPECT_EQ(r.status, 1) << c.version;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        // The start banner is printed before the version check fails.
        EXPECT_NE(r.out.find("Starting VelmoraHttp v1.6 ..."), std::string::npos) << r.out;
    }
    database.execute("UPDATE `schema_info` SET version = '1.2'");
    // A rejected version also logs this extra line.
    EXPECT_NE(runConfig(serving(database, port)).out.find("In-compatible DB version"), std::string::npos);
}

TEST_F(StartupProcessTest, TlsAndListenFailuresEndWithStatusOne)
{
    TestDatabase database;
    const std::uint16_t port = freePort(SOCK_STREAM);
    // A certificate without a private key ends start-up before anything listens.
    ProgramResult r = runConfig(serving(database, port, "app.ssl.cert.file = \"cert.pem\""));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("SSL cert file provided but private key file not set. Terminating..."), std::string::npos);

    r = runConfig(serving(database, port,
                          "app.ssl.cert.file = \"missing.pem\"\napp.ssl.private.key.file = \"k.pem\"\n"
                          "app.ssl.private.key.passphrase = " +
                              tomlString(PASSWORD)));
    EXPECT_EQ(r.status, 1);
    // A missing certificate file fails in the TLS library, whose function name shows in the
    // message.
    EXPECT_NE(r.out.find("use_certificate_chain_file"), std::string::npos) << r.out;

    boost::asio::io_context io;
    // Holding the port here makes the program's bind fail.
    boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::make_address("127.0.0.1"), port});
    r = runConfig(serving(database, port));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("[error] Address already in use"), std::string::npos) << r.out;
}

TEST_F(StartupProcessTest, ServesAfterLoggingItsEffectiveConfiguration)
{
    TestDatabase database;
    const std::uint16_t port = freePort(SOCK_STREAM);
    const auto server = start(serving(database, port));
    ASSERT_TRUE(eventually([&] { return answers(port); }, 30s)) << server->output();

    const std::string out = server->output();
    const std::vector<std::string> lines = {
        "Starting VelmoraHttp v1.6 ...", "Config:",
        "\tBind Address   : 127.0.0.1",  "\tPort           : " + std::to_string(port),
        "\tThreads        : 2",          "\tHTML/Doc root  : " + standInDocumentRoot().string(),
        "\tSSL Enabled    : false",
    };
    // Each line must come after the previous one found. When a line is missing, `at` stays put, so
    // later lines are still checked.
    std::size_t at = 0;
    for (const std::string& line : lines) {
        const std::size_t found = out.find("[info] " + line + "\n", at);
        EXPECT_NE(found, std::string::npos) << line << "\n" << out;
        at = found == std::string::npos ? at : found;
    }
    // With threads configured, no "Using …" line about the thread count is logged.
    EXPECT_EQ(countOf(out, "Using "), 0u) << "a configured thread count is not announced";
    EXPECT_TRUE(server->running());
}

TEST_F(StartupProcessTest, FileLoggingAnnouncesItsFileAndDefaultsApply)
{
    TestDatabase database;
    const std::uint16_t port = freePort(SOCK_STREAM);
    // Port and doc root from the configuration, the rest by default: all
    // interfaces, the hardware's thread count, file logging.
    const std::string toml = "app.server.port = " + std::to_string(port) +
                             "\napp.server.doc.root = " + tomlString(standInDocumentRoot().string()) + "\n" +
                             database.configToml();
    const auto server = start(toml);
    ASSERT_TRUE(eventually([&] { return answers(port); }, 30s)) << server->output();

    const std::string out = server->output();
    // The announced log file sits under logs/ in a name with a time stamp, followed by the log
    // level line.
    const std::regex announced(
        R"(Logging to file: (\S+/logs/velmora-http-\d{4}-\d\d-\d\d-\d\d-\d\d\.log) \nLog level: info\n)");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(out, match, announced)) << out;
    // The file is flushed every 3 s.
    std::string log;
    // The file is re-read until the configuration's last line appears in it.
    EXPECT_TRUE(
        eventually([&] { return (log = readFile(match[1].str())).find("SSL Enabled") != std::string::npos; }, 30s));
    EXPECT_NE(log.find("] [info] Log level: info\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\tBind Address   : 0.0.0.0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] [info] Using "), std::string::npos) << log;
    // The database password from the test settings must not reach the log file.
    EXPECT_EQ(log.find(Velmora::TestSupport::testServerSettings().password), std::string::npos);
}

TEST_F(StartupProcessTest, WaitsForTheSchemaVersionThenServes)
{
    TestDatabase database;
    // An empty schema version makes the program wait and retry.
    database.execute("UPDATE `schema_info` SET version = ''");
    const std::uint16_t port = freePort(SOCK_STREAM);
    const auto server = start(serving(database, port));
    // Two or more waiting messages show it is retrying, not stopped.
    ASSERT_TRUE(eventually([&] { return countOf(server->output(), "Waiting for migration to finish...") >= 2; }, 30s))
        << server->output();
    // It does not serve while it waits.
    EXPECT_FALSE(answers(port));
    // An accepted version lets start-up finish and serving begin.
    database.execute("UPDATE `schema_info` SET version = '1.4.0'");
    EXPECT_TRUE(eventually([&] { return answers(port); }, 30s)) << server->output();
}

TEST_F(StartupProcessTest, ServesTlsWithoutEverShowingThePassphrase)
{
    TestDatabase database;
    const auto files = Velmora::TestSupport::makeTestCertificate(dir, PASSWORD);
    const std::uint16_t port = freePort(SOCK_STREAM);
    const auto server = start(serving(database, port,
                                      "app.ssl.cert.file = " + tomlString(files.cert) +
                                          "\napp.ssl.private.key.file = " + tomlString(files.key) +
                                          "\napp.ssl.private.key.passphrase = " + tomlString(PASSWORD)));
    // answers with TLS on; the default client options are used for the test certificate.
    ASSERT_TRUE(eventually([&] { return answers(port, true); }, 30s)) << server->output();
    EXPECT_NE(server->output().find("\tSSL Enabled    : true"), std::string::npos);
    EXPECT_EQ(server->output().find(PASSWORD), std::string::npos);
}

// Under a low open-file limit that cannot be raised, many idle connections
// do not stop service: the connection that waited longest for a request is
// closed to make room for a new one. (That the accept loop backs off when
// descriptors run out is HttpServerTest's AcceptFailuresBackOffAndServingResumes.)
TEST_F(StartupProcessTest, AtTheOpenFileLimitIdleConnectionsMakeRoomForNewOnes)
{
    TestDatabase database;
    const std::uint16_t port = freePort(SOCK_STREAM);
    const auto server =
        start(serving(database, port, "", 1), {"-c", "ulimit -n 64 && exec \"$0\" \"$1\"", VELMORA_HTTP_BINARY});
    ASSERT_TRUE(eventually([&] { return answers(port); }, 30s)) << server->output();
    EXPECT_NE(server->output().find("Open-file limit: 64"), std::string::npos) << server->output();

    std::vector<std::unique_ptr<HttpClient>> hogs;
    // 80 idle connections need more descriptors than the limit of 64 allows.
    for (int i = 0; i < 80; ++i) {
        hogs.push_back(std::make_unique<HttpClient>(port));
    }
    for (int i = 0; i < 5; ++i) {
        // New requests are still answered, so idle connections must be giving way.
        EXPECT_TRUE(eventually([&] { return answers(port); }, 30s)) << server->output();
    }
    // The first connection opened is the one that waited longest, so it is the one the server
    // closes.
    EXPECT_TRUE(hogs.front()->waitClosedByServer()) << "the oldest idle connection made room";
    EXPECT_NE(server->output().find("Closing idle connection to 127.0.0.1: the server is at its connection limit"),
              std::string::npos)
        << server->output();

    // Closing the remaining connections frees descriptors, and service goes on.
    hogs.clear();
    EXPECT_TRUE(eventually([&] { return answers(port); }, 30s)) << server->output();
    EXPECT_TRUE(server->running());
}

// A soft open-file limit below the hard one (the 1,024 of a service) is
// raised to the hard one at start-up.
TEST_F(StartupProcessTest, RaisesTheSoftOpenFileLimitToTheHardOne)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Skipped when the hard limit is 256 or less, since a soft limit of 256 would then not be
    // below it.
    if (limit.rlim_max <= 256) {
        GTEST_SKIP() << "the hard open-file limit is " << limit.rlim_max;
    }
    TestDatabase database;
    const std::uint16_t port = freePort(SOCK_STREAM);
    const auto server =
        start(serving(database, port), {"-c", "ulimit -Sn 256 && exec \"$0\" \"$1\"", VELMORA_HTTP_BINARY});
    ASSERT_TRUE(eventually([&] { return answers(port); }, 30s)) << server->output();
    EXPECT_NE(server->output().find("[info] Open-file limit raised from 256 to " + std::to_string(limit.rlim_max) + "\n"),
              std::string::npos)
        << server->output();
}

} // namespace
