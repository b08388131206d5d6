/*
 * Tests the configuration reader against TOML documents installed with ScopedConfig. It covers
 * dotted-key splitting and typed lookups that give nullopt for absent or other-typed values. It
 * covers required reads that throw a message naming the key and the type found, and batch checks
 * of required keys. It also covers key constants, lexical path normalisation, the database
 * settings built from the table and the document root. Every reader throws "Config is not parse
 * yet" while no table is installed, so each test installs one first, except the two that check
 * that failure.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "config/Config.hpp"
#include "config/Configs.hpp"
#include "config/RequiredKeys.hpp"
#include "support/ConfigFixture.hpp"

using namespace Velmora;
using Velmora::TestSupport::ScopedConfig;

namespace {

// Mixes value types so one document covers an integer, floats of both signs, a numeric-looking
// string, a float far beyond long's range and a boolean. It also has a dotted key inside a table
// (db.debug under [log]) and a nested table header.
const char* SAMPLE = R"(
[log]
target = "console"
db.debug = true
[numbers]
int = 42
pos_float = 2.9
neg_float = -2.9
text = "10"
one = 1
huge = 1e300
flag = true
[nested.deep]
value = "x"
)";

} // namespace

TEST(ConfigTest, SplitsDottedKeysKeepingEmptyPieces)
{
    using V = std::vector<std::string_view>;
    // An empty name yields no pieces at all, while a trailing dot yields a trailing empty piece.
    EXPECT_EQ(Config::getConfigNameSplits(""), V{});
    EXPECT_EQ(Config::getConfigNameSplits("a"), V{"a"});
    EXPECT_EQ(Config::getConfigNameSplits("a.b.c"), (V{"a", "b", "c"}));
    // Consecutive dots are not collapsed: "a..b" keeps an empty middle piece, giving three pieces.
    EXPECT_EQ(Config::getConfigNameSplits("a..b"), (V{"a", "", "b"}));
    EXPECT_EQ(Config::getConfigNameSplits("a."), (V{"a", ""}));
}

TEST(ConfigTest, ReadsValuesByTypeAndTreatsOtherTypesAsAbsent)
{
    // Installs SAMPLE as the parsed table that the static Config readers consult.
    ScopedConfig config(SAMPLE);
    EXPECT_EQ(Config::getValPtr<std::string>("log.target"), "console");
    // The dotted key db.debug inside [log] is reached by the same dotted path as a nested table
    // would be, so "log.db.debug" finds it.
    EXPECT_EQ(Config::getValPtr<bool>("log.db.debug"), true);
    EXPECT_EQ(Config::getValPtr<std::string>("nested.deep.value"), "x");

    struct Case {
        const char* key;
        std::optional<long> expected;
    };
    // Floats read as long truncate toward zero: 2.9 gives 2 and -2.9 gives -2. 1e300 does not fit
    // a long and reads as absent. Text, a boolean, a missing key, a table ("numbers") and the
    // empty name are all absent too.
    for (const Case& c : {Case{"numbers.int", 42}, Case{"numbers.pos_float", 2}, Case{"numbers.neg_float", -2},
                          Case{"numbers.text", std::nullopt}, Case{"numbers.flag", std::nullopt},
                          Case{"numbers.huge", std::nullopt}, Case{"numbers.missing", std::nullopt},
                          Case{"numbers", std::nullopt}, Case{"", std::nullopt}}) {
        // Streaming the key names the failing case in the output.
        EXPECT_EQ(Config::getValPtr<long>(c.key), c.expected) << c.key;
    }
    // Integer 1 is not taken as a boolean, and integer 42 is not taken as text. Float to long is
    // the only conversion these cases accept.
    EXPECT_EQ(Config::getValPtr<bool>("numbers.one"), std::nullopt); // 1 is no boolean
    EXPECT_EQ(Config::getValPtr<std::string>("numbers.int"), std::nullopt);
    // A middle piece that is a value, not a table.
    EXPECT_EQ(Config::getValPtr<std::string>("log.target.x"), std::nullopt);
    // Keys match case-sensitively.
    EXPECT_EQ(Config::getValPtr<std::string>("LOG.target"), std::nullopt);
}

TEST(ConfigTest, RequiredAndDefaultedTextKeys)
{
    ScopedConfig config(SAMPLE);
    // With only a key, getVal is the required read. With a second argument that value comes back
    // when the key is absent, and also when it holds another type: numbers.int is an integer, so
    // reading it as text gives "fallback".
    EXPECT_EQ(Config::getVal<std::string>("log.target"), "console");
    EXPECT_EQ(Config::getVal<std::string>("log.level", "info"), "info");
    EXPECT_EQ(Config::getVal<std::string>("numbers.int", "fallback"), "fallback");
    // The message quotes the key and appends the shutdown text; the batch and typed-read errors
    // below share this wording.
    EXPECT_EQ(Config::missingConfigMessage("database.password"),
              "\"database.password\" missing in the config file. Shutting down...");
}

TEST(ConfigTest, RequiredKeysMissingAreNamedInOneError)
{
    // Two absent keys in different tables check that all missing keys are listed together, in this
    // vector's order.
    const std::vector<std::string> keys = {"log.target", "numbers.absent", "numbers.int", "other.absent"};
    const struct {
        const char* toml;
        const char* error; // empty: every key is there
    } cases[] = {
        {SAMPLE, "\"numbers.absent\", \"other.absent\" missing in the config file. Shutting down..."},
        // One key alone reads as the single-key message.
        {"numbers.absent = 1\nother.absent = 2\n[log]\ntarget = 3\n",
         "\"numbers.int\" missing in the config file. Shutting down..."},
        // Types are for the readers to check.
        {"log.target = 1\nnumbers = { absent = [], int = {} }\nother.absent = false\n", ""},
        {"", "\"log.target\", \"numbers.absent\", \"numbers.int\", \"other.absent\" missing in the config file. "
             "Shutting down..."},
    };
    // Per case, a normal return must match an empty error, and any runtime_error must match the
    // expected text exactly. Case two shows a lone missing key gives exactly the single-key
    // message. Case three shows any value type (number, array, inline table, boolean) counts as
    // present.
    for (const auto& c : cases) {
        ScopedConfig config(c.toml);
        try {
            // Checks presence only; type checks are left to the typed readers.
            requireConfigKeys(keys);
            EXPECT_STREQ(c.error, "") << c.toml;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error) << c.toml;
        }
    }
}

TEST(ConfigTest, RequiredKeyOfAnotherTypeIsNotReportedAsMissing)
{
    ScopedConfig config(SAMPLE);
    // A present value of another type throws here instead of reading as absent. Float truncation
    // still applies: 2.9 reads as 2.
    EXPECT_EQ(Config::getVal<long>("numbers.int"), 42);
    EXPECT_EQ(Config::getVal<long>("numbers.pos_float"), 2);
    // Each expected message below leaves out this suffix; the comparison appends it.
    const std::string end = ". Shutting down...";
    const struct {
        std::function<void()> read;
        std::string error;
    } cases[] = {
        {[] { Config::getVal<std::string>("numbers.int"); },
         "\"numbers.int\" in the config file must be text, not an integer"},
        {[] { Config::getVal<std::string>("numbers.flag"); },
         "\"numbers.flag\" in the config file must be text, not a boolean"},
        {[] { Config::getVal<std::string>("nested.deep"); },
         "\"nested.deep\" in the config file must be text, not a table"},
        {[] { Config::getVal<std::string>("numbers.absent"); }, "\"numbers.absent\" missing in the config file"},
        {[] { Config::getVal<long>("numbers.text"); },
         "\"numbers.text\" in the config file must be an integer, not text"},
        {[] { Config::getVal<long>("log.db.debug"); },
         "\"log.db.debug\" in the config file must be an integer, not a boolean"},
        {[] { Config::getVal<long>("numbers.huge"); },
         "\"numbers.huge\" in the config file must be an integer, not a floating-point number"},
        {[] { Config::getVal<long>("log.port"); }, "\"log.port\" missing in the config file"},
    };
    for (const auto& c : cases) {
        try {
            c.read();
            // Reached only when read() returned instead of throwing.
            ADD_FAILURE() << "expected: " << c.error;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.error + end);
        }
    }
}

TEST(ConfigTest, EveryReaderFailsBeforeATableIsInstalled)
{
    // Clears any installed table, so even getVal with a default must throw rather than fall back.
    Config::instance.reset();
    // The unary + turns each captureless lambda into a plain function pointer, so the initializer
    // list has a single element type.
    for (auto call : {+[] { Config::getValPtr<std::string>("a"); }, +[] { Config::getValPtr<long>("a"); },
                      +[] { Config::getValPtr<bool>("a"); }, +[] { Config::getVal<std::string>("a"); },
                      +[] { Config::getVal<std::string>("a", "b"); }}) {
        try {
            call();
            ADD_FAILURE() << "expected an error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Config is not parse yet");
        }
    }
}

TEST(ConfigTest, KeyConstantsAreBuiltFromTheirPrefixes)
{
    // Each constant is the full dotted TOML path; these lines check that the joins hold at several
    // depths.
    EXPECT_EQ(CONFIGS::GAME_PATH, "game.path");
    EXPECT_EQ(CONFIGS::APP_SERVER_PORT, "app.server.port");
    EXPECT_EQ(CONFIGS::APP_SSL_PRIVATE_KEY_PASSPHRASE, "app.ssl.private.key.passphrase");
    EXPECT_EQ(CONFIGS::WRITER_HTTP_LEADERBOARD_BROADCAST_INTERVAL_MS, "writer.http.leaderboard.broadcast.interval.ms");
    EXPECT_EQ(CONFIGS::AC_SERVER_EVENT_TEAM_LIVERY_PREVIEW_ENABLE, "ac.server.event.team.livery.preview.enable");
    EXPECT_EQ(CONFIGS::AC_SERVER_UDP_REALTIME_UPDATE_INTERVAL_MS, "ac.server.udp.realtime.update.interval.ms");
    EXPECT_EQ(CONFIGS::OVERRIDES_USER_COUNTRY, "overrides.user.country");
    EXPECT_EQ(CONFIGS::APP_LIVE_SESSION_FEED_SHOW_CHAT, "app.live.session.feed.show.chat");
}

TEST(ConfigTest, NormalisesPathsLexically)
{
    // Relative paths normalise against the working directory, so the test moves into a known one
    // and keeps the old one to restore.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::create_directories("/tmp/velmora-config-test/srv/writer");
    std::filesystem::current_path("/tmp/velmora-config-test/srv/writer");
    // ".." drops the previous component: from .../srv/writer, "../server" becomes .../srv/server.
    EXPECT_EQ(Config::getNormalisedPath("../server"), "/tmp/velmora-config-test/srv/server");
    EXPECT_EQ(Config::getNormalisedPath("a/./b/../c"), "/tmp/velmora-config-test/srv/writer/a/c");
    // Restores the working directory before remove_all, so the process is not left inside the
    // removed folder.
    std::filesystem::current_path(cwd);
    std::filesystem::remove_all("/tmp/velmora-config-test");
    // Normalisation is purely lexical: /does/not/exist need not exist, and "exist/.." leaves a
    // trailing separator, "/does/not/".
    EXPECT_EQ(Config::getNormalisedPath("/opt/ac/./server/../server"), "/opt/ac/server");
    EXPECT_EQ(Config::getNormalisedPath("/does/not/exist/.."), "/does/not/");
}

TEST(ConfigTest, AbsoluteGameAndCachePaths)
{
    // game.path is normalised as by getNormalisedPath, while the cache path under [app.server] is
    // already absolute and comes back unchanged.
    ScopedConfig config("game.path = \"/opt/ac/./server/../server\"\n[app.server]\ncache.path = \"/var/cache/v\"\n");
    EXPECT_EQ(Config::getAbsoluteGamePath(), "/opt/ac/server");
    EXPECT_EQ(Config::getAbsoluteCachePath(), "/var/cache/v");
    ScopedConfig empty("");
    // game.path has no default, so an empty table makes the read throw.
    EXPECT_THROW(Config::getAbsoluteGamePath(), std::runtime_error);
}

TEST(ConfigTest, DatabaseSettings)
{
    struct Case {
        std::string toml;
        std::string host;
        std::uint16_t port;
        std::string user;
        std::string database;
        bool debug;
    };
    // Without a host, or with exactly "localhost", the host is "localhost" and the port is 0 even
    // though 3307 is given. "LOCALHOST" keeps 3307, so that comparison is case-sensitive. Port
    // 70000 becomes 70000 - 65536 = 4464, wrapped into uint16_t. User and database default to
    // "velmora", database comes from schema, and debug from log.db.debug.
    const Case cases[] = {
        {"[database]\npassword = \"p\"\nport = 3307\n", "localhost", 0, "velmora", "velmora", false},
        {"[database]\nhost = \"localhost\"\nport = 3307\npassword = \"p\"\n", "localhost", 0, "velmora", "velmora",
         false},
        {"[database]\nhost = \"127.0.0.1\"\nport = 3307\npassword = \"p\"\n", "127.0.0.1", 3307, "velmora", "velmora",
         false},
        {"[database]\nhost = \"LOCALHOST\"\nport = 3307\npassword = \"p\"\n", "LOCALHOST", 3307, "velmora", "velmora",
         false},
        {"[database]\nhost = \"db\"\nport = 70000\npassword = \"p\"\n", "db", 4464, "velmora", "velmora", false},
        {"[database]\nhost = \"db\"\npassword = \"p\"\nuser = \"u\"\nschema = \"s\"\n[log]\ndb.debug = true\n", "db", 0,
         "u", "s", true},
    };
    for (const Case& c : cases) {
        ScopedConfig config(c.toml);
        const auto settings = Config::getDBConfig();
        EXPECT_EQ(settings->host, c.host) << c.toml;
        EXPECT_EQ(settings->port, c.port) << c.toml;
        EXPECT_EQ(settings->user, c.user) << c.toml;
        EXPECT_EQ(settings->database, c.database) << c.toml;
        EXPECT_EQ(settings->password, "p") << c.toml;
        // charset and autoReconnect hold in every case, though no case sets them.
        EXPECT_EQ(settings->charset, "utf8mb4") << c.toml;
        EXPECT_TRUE(settings->autoReconnect) << c.toml;
        EXPECT_EQ(settings->debug, c.debug) << c.toml;
    }
}

TEST(ConfigTest, DatabasePasswordMissingOrOfAnotherType)
{
    for (const auto& [toml, error] :
         {std::pair{"[database]\nhost = \"db\"\n",
                    "\"database.password\" missing in the config file. Shutting down..."},
          // The value itself is never shown.
          std::pair{"[database]\nhost = \"db\"\npassword = 12345\n",
                    "\"database.password\" in the config file must be text, not an integer. Shutting down..."}}) {
        ScopedConfig config(toml);
        try {
            Config::getDBConfig();
            ADD_FAILURE() << "expected an error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), error);
        }
    }
}

TEST(ConfigTest, DocumentRootDefaultIsHtmlInTheWorkingDirectoryOtherValuesStayAsConfigured)
{
    // The default is absolute, so the expected value is built from the working directory at run
    // time.
    const std::string html = (std::filesystem::current_path() / "html").string();
    // A missing key, the literal "html" and a non-text value all resolve to the absolute html
    // folder. Any other text is returned verbatim, neither made absolute nor normalised, as
    // "./html/../site/" shows.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", html},
        {"app.server.doc.root = \"html\"", html},
        {"app.server.doc.root = 5", html},
        {"app.server.doc.root = \"/srv/site\"", "/srv/site"},
        {"app.server.doc.root = \"site\"", "site"},
        {"app.server.doc.root = \"./html/../site/\"", "./html/../site/"},
    };
    for (const auto& [toml, root] : cases) {
        ScopedConfig config(toml);
        EXPECT_EQ(Config::resolveDocumentRoot(), root) << toml;
    }
}

TEST(ConfigTest, DocumentRootIsFixedByTheFirstCall)
{
    // Expects no table to be installed at this point, so the first call throws.
    EXPECT_THROW(Config::getDocumentRoot(), std::runtime_error) << "before the configuration is parsed";
    {
        ScopedConfig config("app.server.doc.root = \"/srv/first\"");
        // This first successful call fixes the root for the rest of the process.
        EXPECT_EQ(Config::getDocumentRoot(), "/srv/first");
    }
    ScopedConfig changed("app.server.doc.root = \"/srv/second\"");
    // A later table with another root does not change the value already fixed.
    EXPECT_EQ(Config::getDocumentRoot(), "/srv/first");
}
