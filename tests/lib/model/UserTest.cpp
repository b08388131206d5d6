/*
 * Tests Model::User against RecordTest's database: save and refresh, toString, lookup by a 64-bit
 * id with fromSteamGUID, and country overrides. The lookup takes its id either as a number or as
 * UTF-32 text. Overrides come from the configuration through ProgramSettings::getOverrides, and
 * fromSteamGUID applies them to the user it finds, writing a changed country back to the table.
 * Each test therefore installs a configuration with ScopedConfig before any lookup, an empty one
 * where no override is wanted. statementLoggingConnection and LogCapture count the statements and
 * messages one lookup produces.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/Connection.hpp"
#include "model/User.hpp"
#include "support/ConfigFixture.hpp"
#include "support/LogCapture.hpp"
#include "support/QueryText.hpp"
#include "RecordTestSupport.hpp"
#include "model/Overrides.hpp"
#include "program/ProgramSettings.hpp"

using namespace Velmora;
using Model::User;
using TestSupport::LogCapture;
using TestSupport::queryText;
using TestSupport::ScopedConfig;

namespace {

// The rows and override keys below repeat this id, as a number or as text.
constexpr std::int64_t STEAM_ID = 76561198000000001;

class UserTest : public TestSupport::RecordTest {};

} // namespace

// The name holds a quote and a backslash to exercise escaping. The first save inserts the row and
// assigns user_id; the second save updates that same row.
TEST_F(UserTest, SaveRefreshAndWrite)
{
    ScopedConfig config("");
    User user(0, "Driver \"One\" \\", "", STEAM_ID, "NL");
    user.save(connection);
    ASSERT_GT(user.user_id, 0);
    EXPECT_EQ(queryText(connection, "SELECT CONCAT('[', prev_name, ']') FROM `user`"), "[]"); // empty, not NULL

    // Moving the old name into prev_name before renaming lets refresh later show that both columns
    // were written.
    user.prev_name = user.name;
    user.name = "Driver Two";
    user.save(connection);
    EXPECT_EQ(queryText(connection, "SELECT COUNT(*) FROM `user`"), "1");

    // The changes are made directly in the table, so refresh must take country and steam64_id from
    // the row, not keep the copy's values.
    database.execute("UPDATE `user` SET country = 'BE', steam64_id = 5");
    User reloaded = user;
    reloaded.refresh(connection);
    EXPECT_EQ(reloaded.name, "Driver Two");
    EXPECT_EQ(reloaded.prev_name, "Driver \"One\" \\");
    EXPECT_EQ(reloaded.country, "BE");
    EXPECT_EQ(reloaded.steam64_id, 5);

    // A NULL prev_name must come back from refresh as an empty string.
    database.execute("UPDATE `user` SET prev_name = NULL");
    reloaded.refresh(connection);
    EXPECT_EQ(reloaded.prev_name, "");

    user.prev_name = "Driver \"One\" \\";
    // toString writes exactly user_id, name, prev_name and country, escaping quotes and
    // backslashes.
    const std::string text = user.toString();
    EXPECT_EQ(text, "{\n  \"user_id\": " + std::to_string(user.user_id) +
                        "\n, \"name\": \"Driver Two\"\n, \"prev_name\": \"Driver \\\"One\\\" \\\\\"\n"
                        ", \"country\": \"NL\"\n}\n");
    // The 64-bit id must not appear anywhere in the text, and the parsed object has exactly four
    // members.
    EXPECT_EQ(text.find(std::to_string(STEAM_ID)), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(text).size(), 4u);
}

TEST_F(UserTest, FromSteamGUIDFindsTheFirstRowOrNothing)
{
    ScopedConfig config("");
    EXPECT_FALSE(User::fromSteamGUID(connection, ProgramSettings::getOverrides(), STEAM_ID));

    // User 9 repeats user 4, as writers could store it before the schema kept drivers unique.
    database.execute("ALTER TABLE `user` DROP KEY user_steam64, ADD KEY user_steam64 (steam64_id)");
    database.execute("INSERT INTO `user` (user_id, name, prev_name, steam64_id, country) VALUES "
                     "(4, 'First', NULL, 76561198000000001, 'FI'), (9, 'Second', 'x', 76561198000000001, 'SE'), "
                     "(11, 'Other', 'y', 76561198000000002, 'NO')");
    const auto user = User::fromSteamGUID(connection, ProgramSettings::getOverrides(), STEAM_ID);
    ASSERT_TRUE(user);
    // Rows 4 and 9 share the id and row 4 is returned. Its NULL prev_name reads back as "".
    EXPECT_EQ(user->user_id, 4);
    EXPECT_EQ(user->name, "First");
    EXPECT_EQ(user->prev_name, "");
    EXPECT_EQ(user->steam64_id, STEAM_ID);
    EXPECT_EQ(user->country, "FI");
}

// Text ids are read like std::stoll. Leading whitespace and a '+' are skipped, trailing non-digits
// are ignored, and negative values are allowed. Text with no number throws invalid_argument, and a
// value beyond 64 bits throws out_of_range.
TEST_F(UserTest, FromSteamGUIDTextParsesLikeStoll)
{
    ScopedConfig config("");
    database.execute("INSERT INTO `user` (user_id, name, prev_name, steam64_id, country) VALUES "
                     "(3, 'Driver', '', 76561198000000001, 'FI'), (5, 'Negative', '', -42, 'FI')");
    struct Found {
        std::u32string text;
        std::int64_t userId;
    };
    const Found found[] = {
        {U"76561198000000001", 3},
        {U"76561198000000001abc", 3}, // the leading digits count
        {U" \t+76561198000000001", 3},
        {U"-42", 5},
    };
    for (const Found& c : found) {
        const auto user = User::fromSteamGUID(connection, ProgramSettings::getOverrides(), c.text);
        ASSERT_TRUE(user) << c.userId;
        EXPECT_EQ(user->user_id, c.userId);
    }
    // A well-formed id with no matching row gives an empty result, not an exception.
    EXPECT_FALSE(User::fromSteamGUID(connection, ProgramSettings::getOverrides(), U"76561198000000009"));

    // Texts that hold no number fail before any statement is sent.
    const auto tracing = statementLoggingConnection();
    LogCapture log;
    EXPECT_THROW(User::fromSteamGUID(*tracing, ProgramSettings::getOverrides(), U"abc"), std::invalid_argument);
    EXPECT_THROW(User::fromSteamGUID(*tracing, ProgramSettings::getOverrides(), U""), std::invalid_argument);
    EXPECT_THROW(User::fromSteamGUID(*tracing, ProgramSettings::getOverrides(), U"99999999999999999999"), std::out_of_range);
    // The log holds no line at all, not even a logged statement, so conversion of the text fails
    // before any query is sent.
    EXPECT_TRUE(log.lines().empty()) << log.dump();
}

// An override changes the country only when it is for this driver, is text, is non-empty and
// differs from the stored value. Then one UPDATE is sent and one info line logged. The rows show
// that 2 and 5 bytes are accepted, while 6 bytes is refused with a warning. A number value is
// skipped without any message.
TEST_F(UserTest, CountryOverrideTable)
{
    struct Case {
        const char* name;
        std::string toml; // the override of STEAM_ID
        std::string country;
        std::string info;
        std::string warning;
    };
    // The stored driver's id as a quoted key; each row appends its value to it.
    const std::string key = "\"76561198000000001\" = ";
    const Case cases[] = {
        {"none", "", "FI", "", ""},
        {"other driver", "\"76561198000000002\" = \"DE\"", "FI", "", ""},
        {"equal", key + "\"FI\"", "FI", "", ""},
        {"not a text", key + "7", "FI", "", ""},
        {"empty", key + "\"\"", "FI", "", ""},
        {"two bytes", key + "\"DE\"", "DE", "Overriding driver Driver (76561198000000001) country to DE", ""},
        {"five bytes", key + "\"ABCDE\"", "ABCDE", "Overriding driver Driver (76561198000000001) country to ABCDE", ""},
        {"six bytes", key + "\"ABCDEF\"", "FI", "",
         "Country for Driver (76561198000000001) is not set correctly, provided: 'ABCDEF'. Skipping this override"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is reset for each row, so a country written by one row never becomes the next
        // row's starting value.
        database.execute("DELETE FROM `user`; INSERT INTO `user` (user_id, name, prev_name, steam64_id, country) "
                         "VALUES (3, 'Driver', '', 76561198000000001, 'FI')");
        ScopedConfig config("[overrides.user.country]\n" + c.toml + "\n");
        const auto tracing = statementLoggingConnection();
        LogCapture log;
        const auto user = User::fromSteamGUID(*tracing, ProgramSettings::getOverrides(), STEAM_ID);
        ASSERT_TRUE(user);
        EXPECT_EQ(user->country, c.country);
        // Reading through the plain connection shows the override reached the table, not only the
        // returned object.
        EXPECT_EQ(queryText(connection, "SELECT country FROM `user`"), c.country);
        const bool changed = !c.info.empty();
        EXPECT_EQ(log.countContaining(spdlog::level::debug, "UPDATE `user`"), changed ? 1u : 0u) << log.dump();
        EXPECT_EQ(log.count(spdlog::level::info, c.info), changed ? 1u : 0u) << log.dump();
        EXPECT_EQ(log.count(spdlog::level::warn, c.warning), c.warning.empty() ? 0u : 1u) << log.dump();
        // Five lines when the country changes; one, the select, when nothing applies; two when a
        // refused override adds its warning.
        EXPECT_EQ(log.lines().size(), changed ? 5u : (c.warning.empty() ? 1u : 2u)) << log.dump();
    }
}

// overrideCountry on a user with id 0 stores that user: afterwards user_id is positive and the row
// holds the name with the overridden country.
TEST_F(UserTest, OverrideOfAnUnstoredDriverInsertsIt)
{
    ScopedConfig config("[overrides.user.country]\n\"76561198000000001\" = \"DE\"\n");
    User user(0, "New", "", STEAM_ID, "FI");
    user.overrideCountry(connection, ProgramSettings::getOverrides());
    EXPECT_GT(user.user_id, 0);
    EXPECT_EQ(queryText(connection, "SELECT CONCAT(name, '/', country) FROM `user`"), "New/DE");
}
