/*
 * Tests TrackConfig from the name helper getBaseName, through parsing a layout description with
 * parseFromConfig, to the database side: save, refresh, toString and fromTrackAndConfigName. The
 * parse tests write a description into a GameTree with writeTrackDescription and read it back
 * through game.roots(). A LogCapture opened just before each call collects the messages that are
 * then compared. The database tests use RecordTest's connection and database.
 * statementLoggingConnection logs every statement it sends at debug level, so a test can count the
 * selects and updates a lookup causes.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/Connection.hpp"
#include "model/TrackConfig.hpp"
#include "support/GameTree.hpp"
#include "support/LogCapture.hpp"
#include "support/QueryText.hpp"
#include "RecordTestSupport.hpp"

using namespace Velmora;
using Model::TrackConfig;
using TestSupport::GameTree;
using TestSupport::LogCapture;
using TestSupport::queryText;

namespace {

// Every test here uses this track folder and layout name; the display name fallback
// "sample_ring:short" expected below is built from them.
const std::string TRACK = "sample_ring";
const std::string LAYOUT = "short";

// lengthMember is pasted in verbatim as the last member, so each case can give the length as text,
// number, null or under another key.
std::string description(const std::string& lengthMember)
{
    // The name value holds a literal tab and a literal line break followed by a space.
    // LenientFileAndMissingAttributes expects "Sample Ring Short" back, so the parser accepts
    // these control characters inside a string and turns each into a single space.
    return "{\n\t\"name\": \"Sample\tRing\n Short\",\n\t\"country\": \"Nowhere\",\n\t\"city\": \"Town\",\n\t" +
           lengthMember + "\n}\n";
}

// Every warning logged, in order.
std::vector<std::string> warnings(const LogCapture& log)
{
    std::vector<std::string> texts;
    for (const auto& line : log.lines()) {
        // Lines at other levels, such as the info line "Parsing ...", are dropped so they cannot
        // disturb the exact comparisons below.
        if (line.level == spdlog::level::warn) {
            texts.push_back(line.text);
        }
    }
    return texts;
}

} // namespace

// getBaseName keeps the text after the last '/'. For example, "a/b/c" gives "c", and
// "sample_ring/" gives an empty name. The warning is logged only when the name has a '/' and warn
// is true, so the same slashed name yields no warning with warn false.
TEST(TrackConfigParseTest, BaseNameTable)
{
    struct Case {
        std::string name;
        bool warn;
        std::string baseName;
        std::string warning;
    };
    const Case cases[] = {
        {"sample_ring", true, "sample_ring", ""},
        {"", true, "", ""},
        {"csp/sample_ring", true, "sample_ring", "Track name csp/sample_ring contains '/'. Using only the base name sample_ring"},
        {"csp/sample_ring", false, "sample_ring", ""},
        {"a/b/c", true, "c", "Track name a/b/c contains '/'. Using only the base name c"},
        {"sample_ring/", true, "", "Track name sample_ring/ contains '/'. Using only the base name "},
    };
    // Each row opens its own LogCapture, so a warning from one row is never counted in the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(TrackConfig::getBaseName(c.name, c.warn), c.baseName);
        const auto logged = warnings(log);
        // A row with an empty warning expects no warn line at all, not one empty line.
        EXPECT_EQ(logged, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
    }
}

// The rows show how the length text is read. Spaces and a sign before the number are skipped, and
// any unit text after it is ignored. A value with a decimal point is multiplied by 1000: 4.1 gives
// 4100, 5.2 km gives 5200 and -1.5 gives -1500. A non-text value, or text with no leading number,
// gives 0 with one warning. So does a result outside 32 bits: 99999999999, or 3000000.5 times
// 1000.
TEST(TrackConfigParseTest, LengthTable)
{
    struct Case {
        std::string member; // the "length" member as written in the file, empty for none
        std::int32_t length;
        bool warned;
    };
    const Case cases[] = {
        {"\"length\": \"5793\"", 5793, false},
        {"\"length\": \"5793m\"", 5793, false},
        {"\"length\": \"  +5793 m\"", 5793, false},
        {"\"length\": \"5.793\"", 5793, false},
        {"\"length\": \"4.1\"", 4100, false},
        {"\"length\": \"5.2 km\"", 5200, false},
        {"\"length\": \"-1.5\"", -1500, false},
        {"\"length\": \"0\"", 0, false},
        {"\"length\": 5793", 0, true}, // a number is no text
        {"\"length\": null", 0, true},
        {"\"other\": 1", 0, true},
        // Texts without a number that fits count as missing too, as real tracks write them.
        {"\"length\": \"short\"", 0, true},
        {"\"length\": \"\"", 0, true},
        {"\"length\": \"m 5793\"", 0, true},
        {"\"length\": \"99999999999\"", 0, true},
        {"\"length\": \"km 5.2\"", 0, true},
        {"\"length\": \".\"", 0, true},
        {"\"length\": \"1e39.\"", 0, true},
        {"\"length\": \"3000000.5\"", 0, true}, // a float, but no 32-bit length
        {"\"length\": \"inf.\"", 0, true},
        {"\"length\": \"nan.\"", 0, true},
    };
    // One GameTree serves every row: writeTrackDescription overwrites the same file, so each parse
    // sees only its own row's member.
    GameTree game;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        game.writeTrackDescription(TRACK, LAYOUT, description(c.member));
        LogCapture log;
        const TrackConfig track = TrackConfig::parseFromConfig(game.roots(), TRACK, LAYOUT);
        EXPECT_EQ(track.length, c.length);
        // The count must be exactly one, so a length that warned twice would also fail.
        EXPECT_EQ(log.countContaining(spdlog::level::warn, "Missing 'length' attribute"), c.warned ? 1u : 0u)
            << log.dump();
    }
}

// Three blocks on one file path. A full description parses without warnings. A sparse one warns
// for each missing attribute and falls back. A missing file for the empty layout warns for all
// four attributes.
TEST(TrackConfigParseTest, LenientFileAndMissingAttributes)
{
    GameTree game;
    // path is kept because every missing-attribute warning ends with the path of the file being
    // parsed.
    const auto path = game.writeTrackDescription(TRACK, LAYOUT, description("\"length\": \"5.793\""));
    {
        LogCapture log;
        const TrackConfig track = TrackConfig::parseFromConfig(game.roots(), TRACK, LAYOUT);
        // Parsing alone never assigns a database id, so track_config_id stays at 0.
        EXPECT_EQ(track.track_config_id, 0);
        EXPECT_EQ(track.track_name, TRACK);
        EXPECT_EQ(track.config_name, LAYOUT);
        EXPECT_EQ(track.display_name, "Sample Ring Short"); // raw tab and line break inside the string
        EXPECT_EQ(track.country, "Nowhere");
        EXPECT_EQ(track.city, "Town");
        EXPECT_EQ(track.length, 5793);
        EXPECT_TRUE(warnings(log).empty()) << log.dump();
    }
    {
        // An empty country and a city given as a number both count as missing, as the N/A values
        // and the warnings below show.
        game.writeTrackDescription(TRACK, LAYOUT, "{\"country\": \"\", \"city\": 3}");
        LogCapture log;
        const TrackConfig track = TrackConfig::parseFromConfig(game.roots(), TRACK, LAYOUT);
        EXPECT_EQ(track.display_name, "sample_ring:short");
        EXPECT_EQ(track.country, "N/A");
        EXPECT_EQ(track.city, "N/A");
        // The warnings come in a fixed order: length, country, city, name, then the display name
        // fallback. Their texts differ only in the attribute named before this shared tail.
        const std::string at = "' attribute in config at: " + path.string();
        EXPECT_EQ(warnings(log), (std::vector<std::string>{
                                     "Bad track config: Missing 'length" + at,
                                     "Bad track config: Missing 'country" + at,
                                     "Bad track config: Missing 'city" + at,
                                     "Bad track config: Missing 'name" + at,
                                     "Using 'sample_ring:short' as display name for track: sample_ring config: short",
                                 }));
    }
    {
        // No file for a track without layouts: the display name ends with ":".
        LogCapture log;
        // The empty layout name appears twice in the fallback warning: inside the quoted display
        // name and after "config: ".
        const TrackConfig track = TrackConfig::parseFromConfig(game.roots(), TRACK, "");
        EXPECT_EQ(track.display_name, "sample_ring:");
        EXPECT_EQ(track.length, 0);
        // Four "Missing" warnings here mean all four attributes fell back, as in the sparse file
        // above.
        EXPECT_EQ(log.countContaining(spdlog::level::warn, "Bad track config: Missing"), 4u) << log.dump();
        EXPECT_EQ(log.count(spdlog::level::warn, "Using 'sample_ring:' as display name for track: sample_ring config: "),
                  1u);
    }
}

// Track names ".." and "", a layout "../../x/ui", and a layout holding a NUL byte are each refused
// with one warning. No "Parsing " line appears, and the defaults stay: length 0, country N/A.
// Track "x" has a readable description of length 100, so a read of that file would show as a
// nonzero length.
TEST(TrackConfigParseTest, NamesThatLeaveTheTracksFolderAreNotRead)
{
    GameTree game;
    game.writeTrackDescription("x", "", description("\"length\": \"100\""));
    for (const auto& [track, layout] : {std::pair<std::string, std::string>{"..", "x"}, {TRACK, "../../x/ui"},
                                        {"", ""}, {TRACK, std::string("a\0b", 3)}}) {
        SCOPED_TRACE(track + "|" + layout);
        LogCapture log;
        const TrackConfig parsed = TrackConfig::parseFromConfig(game.roots(), track, layout);
        EXPECT_EQ(parsed.length, 0);
        EXPECT_EQ(parsed.country, "N/A");
        EXPECT_EQ(log.countContaining(spdlog::level::warn, "Not reading the track description: Refusing track"), 1u)
            << log.dump();
        // No "Parsing " line shows that the refusal comes before any file is opened.
        EXPECT_FALSE(log.contains("Parsing ")) << log.dump();
    }
}

namespace {

// Adds a GameTree for description files to RecordTest. The tests below use RecordTest's connection
// and database members.
class TrackConfigTest : public TestSupport::RecordTest {
protected:
    GameTree game;
};

} // namespace

// The first save inserts the row and copies the new key back into track_config_id. The second
// save, with that id set, updates the same row: the count stays 1 and the length becomes 6000. An
// empty config_name is stored as empty text, not as NULL.
TEST_F(TrackConfigTest, SaveRefreshAndWrite)
{
    TrackConfig track(0, TRACK, "", "Sample \"Ring\"", "N/A", "Town\\City", 5793);
    track.save(connection);
    ASSERT_GT(track.track_config_id, 0);
    track.length = 6000;
    track.save(connection);
    EXPECT_EQ(queryText(connection, "SELECT CONCAT_WS('|', COUNT(*), MAX(length), MAX(config_name IS NULL)) "
                                    "FROM `track_config`"),
              "1|6000|0");

    // The columns are set to NULL directly, so refresh has to map them: NULL text becomes "" and a
    // NULL length becomes 0.
    database.execute("UPDATE `track_config` SET config_name = NULL, country = NULL, length = NULL");
    // Only the id selects the row; every other constructor value is a placeholder that refresh
    // must overwrite.
    TrackConfig reloaded(track.track_config_id, "", "x", "", "x", "", 1);
    reloaded.refresh(connection);
    EXPECT_EQ(reloaded.track_name, TRACK);
    EXPECT_EQ(reloaded.config_name, "");
    EXPECT_EQ(reloaded.display_name, "Sample \"Ring\"");
    EXPECT_EQ(reloaded.country, "");
    EXPECT_EQ(reloaded.city, "Town\\City");
    EXPECT_EQ(reloaded.length, 0);

    // toString writes the members in a fixed order, one per line with a leading comma, and escapes
    // quotes and backslashes.
    const std::string text = track.toString();
    EXPECT_EQ(text, "{\n  \"track_config_id\": " + std::to_string(track.track_config_id) +
                        "\n, \"track_name\": \"sample_ring\"\n, \"config_name\": \"\"\n"
                        ", \"display_name\": \"Sample \\\"Ring\\\"\"\n, \"country\": \"N/A\"\n"
                        ", \"city\": \"Town\\\\City\"\n, \"length\": 6000\n}\n");
    // Parsing the text back checks that the escaped backslash decodes to the single backslash
    // stored.
    EXPECT_EQ(nlohmann::json::parse(text)["city"], "Town\\City");
}

// fromTrackAndConfigName finds the row by track and layout name and parses the description. When
// the parsed values equal the stored ones, only the select is sent. When they differ, one UPDATE
// changes that row alone.
TEST_F(TrackConfigTest, FromTrackAndConfigNameUpdatesOnlyWhatChanged)
{
    // With an empty table and no description, the result is empty and no row is inserted, as the
    // three lengths checked later show.
    EXPECT_FALSE(TrackConfig::fromTrackAndConfigName(connection, game.roots(), TRACK, LAYOUT));
    database.execute("INSERT INTO `track_config` VALUES (5, 'sample_ring', 'short', 'Sample Ring Short', 'Nowhere', "
                     "'Town', 5793), (6, 'sample_ring', 'long', 'Long', 'Nowhere', 'Town', 9000), "
                     "(7, 'sample_ring', '', 'Whole', 'Nowhere', 'Town', 100)");
    // "5.793" parses to 5793, row 5's stored length, so the first lookup finds nothing to write.
    game.writeTrackDescription(TRACK, LAYOUT, description("\"length\": \"5.793\""));

    // This connection logs every statement at debug level; the blocks below count those lines.
    const auto logging = statementLoggingConnection();
    DB::Connection& tracing = *logging;
    {
        LogCapture log;
        const auto track = TrackConfig::fromTrackAndConfigName(tracing, game.roots(), TRACK, LAYOUT);
        ASSERT_TRUE(track);
        EXPECT_EQ(track->track_config_id, 5);
        EXPECT_EQ(log.countContaining(spdlog::level::debug, ""), 1u) << log.dump(); // the select alone
    }
    {
        game.writeTrackDescription(TRACK, LAYOUT, description("\"length\": \"5800\""));
        LogCapture log;
        const auto track = TrackConfig::fromTrackAndConfigName(tracing, game.roots(), TRACK, LAYOUT);
        ASSERT_TRUE(track);
        // The new text "5800" differs from the stored 5793, so the returned object and the single
        // UPDATE both carry 5800.
        EXPECT_EQ(track->length, 5800);
        EXPECT_EQ(log.countContaining(spdlog::level::debug, "UPDATE `track_config` SET"), 1u) << log.dump();
        EXPECT_TRUE(warnings(log).empty()) << log.dump();
        EXPECT_EQ(log.countContaining(spdlog::level::info, ""), 1u) << log.dump(); // "Parsing ..." only
    }
    // Only row 5 changed; rows 6 and 7 of the same track keep their lengths.
    EXPECT_EQ(queryText(connection, "SELECT GROUP_CONCAT(length ORDER BY track_config_id) FROM `track_config`"),
              "5800,9000,100");

    // A track without layouts is found by the empty layout name; its missing file resets the display data.
    const auto whole = TrackConfig::fromTrackAndConfigName(connection, game.roots(), TRACK, "");
    // Row 7 has the empty layout name. No description exists for it, so its display name, country,
    // city and length are overwritten with the fallbacks and written to the table.
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->track_config_id, 7);
    EXPECT_EQ(queryText(connection, "SELECT CONCAT_WS('|', display_name, country, city, length) FROM `track_config` "
                                    "WHERE track_config_id = 7"),
              "sample_ring:|N/A|N/A|0");
}

// A length text without a number warns and stores length 0. The rest of the same file is still
// applied: the stored display name "Old" is replaced by the parsed name.
TEST_F(TrackConfigTest, ALengthWithoutANumberStoresTheRestWithLengthZero)
{
    database.execute("INSERT INTO `track_config` VALUES (5, 'sample_ring', 'short', 'Old', 'Nowhere', 'Town', 1)");
    game.writeTrackDescription(TRACK, LAYOUT, description("\"length\": \"short\""));
    LogCapture log;
    const auto track = TrackConfig::fromTrackAndConfigName(connection, game.roots(), TRACK, LAYOUT);
    ASSERT_TRUE(track.has_value());
    EXPECT_EQ(track->length, 0);
    EXPECT_EQ(log.countContaining(spdlog::level::warn, "Missing 'length' attribute"), 1U) << log.dump();
    EXPECT_EQ(queryText(connection, "SELECT CONCAT_WS('|', display_name, length) FROM `track_config`"),
              "Sample Ring Short|0");
}
