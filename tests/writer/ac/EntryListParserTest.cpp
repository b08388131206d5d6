/*
 * Tests the entry-list importer. validateIniFile checks an INI text and throws on the first
 * problem it finds. createFromIniFile validates the file, then writes cars, users, teams and
 * memberships for event 9 into a throwaway database. The fixture writes descriptions for two car
 * models into a generated game tree, writes each test's text to one file in a temp dir, and reads
 * results back as single concatenated strings through SQL, so each check compares one string.
 * Captured log lines check the summary counts an import reports.
 */
#include <gtest/gtest.h>

#include "ac/EntryListParser.hpp"
#include "db/Connection.hpp"
#include "model/Overrides.hpp"
#include "support/GameTree.hpp"
#include "support/LogCapture.hpp"
#include "support/QueryText.hpp"
#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"

using namespace Velmora;
using AC::EntryListParser;
using TestSupport::LogCapture;
using TestSupport::queryText;

namespace {

// Builds one [CAR_n] section ending in a blank line, so sections can be concatenated into one
// list. Drivers go in as one semicolon-separated GUID string: car(0, "Red", "1;2") gives CAR_0, a
// gt3 car in skin red with drivers 1 and 2.
std::string car(int index, const std::string& driverName, const std::string& guids, const std::string& model = "gt3",
                const std::string& skin = "red")
{
    return "[CAR_" + std::to_string(index) + "]\nMODEL=" + model + "\nSKIN=" + skin + "\nDRIVERNAME=" + driverName +
           "\nGUID=" + guids + "\nBALLAST=0\n\n";
}

class EntryListParserTest : public ::testing::Test {
protected:
    // Only gt3 and gt4 get a description with name, brand and class. Any other model (the
    // mod_car_* ones below) has no description file, and EachCarsDescriptionIsReadOncePerImport
    // counts the log lines that this causes.
    EntryListParserTest()
    {
        game.writeCarDescription("gt3", R"({"name": "GT3 Car", "brand": "Velmora", "class": "GT3"})");
        game.writeCarDescription("gt4", R"({"name": "GT4 Car", "brand": "Velmora", "class": "GT4"})");
    }

    // Every call writes the same relative path, so a test's later text replaces its earlier one;
    // the absolute path is returned for the parser.
    std::string write(const std::string& text) { return dir.write("cfg/entry_list.ini", text).string(); }

    // The message the validation fails with, empty when it passes.
    std::string validationError(const std::string& text, bool useNumber)
    {
        // Only std::runtime_error and its subclasses are turned into a message; any other
        // exception type escapes and fails the test.
        try {
            EntryListParser::validateIniFile(write(text), useNumber);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }

    void import(const std::string& text, bool useNumber = false)
    {
        // The fixture's overrides are read at call time, so assigning them between two imports
        // affects only the later ones.
        EntryListParser::createFromIniFile(connection, game.roots(), overrides, EVENT, write(text), useNumber);
    }

    std::string query(const std::string& sql) { return queryText(connection, sql); }
    // Every team as "name#no:car livery active", by id.
    std::string teams()
    {
        // The event filter uses the literal 9, which has to match EVENT. Active is printed as 1 or
        // 0, e.g. "Red Racing#1:gt3 red 1".
        return query("SELECT GROUP_CONCAT(CONCAT(t.name, '#', t.team_no, ':', c.name, ' ', t.livery_name, ' ', "
                     "t.active) ORDER BY t.team_id SEPARATOR ', ') FROM `team` t JOIN `car` c ON c.car_id = t.car_id "
                     "WHERE t.event_id = 9");
    }
    // Every membership as "team:steam id active", by id.
    std::string members()
    {
        // Not filtered by event, so it lists memberships of every team in the database.
        return query("SELECT GROUP_CONCAT(CONCAT(t.name, ':', u.steam64_id, ' ', m.active) ORDER BY m.team_member_id "
                     "SEPARATOR ', ') FROM `team_member` m JOIN `team` t ON t.team_id = m.team_id "
                     "JOIN `user` u ON u.user_id = m.user_id");
    }

    // Each summary line must appear exactly once, so a log holding two imports' summaries fails;
    // clear the capture between imports.
    static void expectSummary(const LogCapture& log, int total, int active, int created, int modified)
    {
        EXPECT_EQ(log.count(spdlog::level::info, "entry_list.ini file processed"), 1u) << log.dump();
        EXPECT_EQ(log.count(spdlog::level::info, std::to_string(total) + " total teams"), 1u) << log.dump();
        EXPECT_EQ(log.count(spdlog::level::info, std::to_string(active) + " active teams"), 1u);
        EXPECT_EQ(log.count(spdlog::level::info, std::to_string(created) + " new teams created"), 1u);
        EXPECT_EQ(log.count(spdlog::level::info, std::to_string(modified) + " teams modified"), 1u);
    }

    // Must equal the event id hard-coded in teams().
    static constexpr std::int64_t EVENT = 9;
    TestSupport::GameTree game;
    // The operator's corrections the writer hands to the import.
    Model::Overrides overrides;
    TestSupport::TempDir dir;
    TestSupport::TestDatabase database;
    // Declared after database, so it is built after the database it connects to, from its config.
    DB::Connection connection{*database.config()};
};

} // namespace

TEST_F(EntryListParserTest, ValidationReportsTheFirstProblem)
{
    struct Case {
        const char* name;
        std::string text;
        bool useNumber;
        std::string error;
    };
    // Some cases pin down less obvious rules. "12" and "012" clash, so GUIDs are compared by
    // value, not text. A space before a GUID makes it bad (no trimming). A repeat within one car
    // is reported like a repeat across teams. A bar in the name is only split when numbers are
    // used. CAR_1 is read without CAR_0, while CAR_100 (empty name and GUIDs) is never reached.
    // Lower-case sections and keys still match, and the error names CAR_0 in upper case. For
    // "x|Red" the message starts with the number parser's own "stoi".
    const Case cases[] = {
        {"valid", car(0, "Red", "1;2") + car(1, "Blue", "3"), false, ""},
        {"no cars at all", "[SERVER]\nNAME=x\n", false, ""},
        {"empty model", car(0, "Red", "1", ""), false, "Car model is empty for CAR_0"},
        {"empty skin", car(3, "Red", "1", "gt3", ""), false, "Car skin is empty for CAR_3"},
        {"empty team name", car(0, "", "1"), false, "Team name is empty for CAR_0"},
        {"empty guid list", car(0, "Red", ""), false, "GUID list is empty for CAR_0"},
        {"bad guid", car(0, "Red", "1;7656x"), false, "Found bad GUID '7656x' for CAR_0"},
        {"guid with a space", car(0, "Red", "1; 2"), false, "Found bad GUID ' 2' for CAR_0"},
        {"same guid twice in a car", car(0, "Red", "5;5"), false, "Driver '5' present in two teams"},
        {"same value in two cars", car(0, "Red", "12") + car(1, "Blue", "012"), false,
         "Driver '012' present in two teams"},
        {"number without bar", car(0, "Red", "1"), true,
         "Team names are not correctly formatted. Team name should be in form '1|Team Name'"},
        {"two bars", car(0, "1|Red|Fast", "1"), true,
         "Team names are not correctly formatted. Team name should be in form '1|Team Name'"},
        {"team number 0", car(0, "0|Red", "1"), true, "Only numbers greater than 0 are allowed as team number, found: 0"},
        {"empty team number", car(0, "|Red", "1"), true,
         "Only numbers greater than 0 are allowed as team number, found: "},
        {"number without name", car(4, "3|", "1"), true, "Team name is empty for CAR_4"},
        {"letters as number", car(0, "x|Red", "1"), true, "stoi"},
        {"bar without numbers", car(0, "Red|Team", "1"), false, ""},
        {"index 1 without index 0", car(1, "Red", "1", ""), false, "Car model is empty for CAR_1"},
        {"index 100 is never read", car(0, "Red", "1") + car(100, "", ""), false, ""},
        {"missing key", "[CAR_0]\nMODEL=gt3\nSKIN=red\nGUID=1\n", false, "Missing config 'CAR_0.DRIVERNAME' in: "},
        {"sections match without case", "[car_0]\nmodel=\n", false, "Car model is empty for CAR_0"},
    };
    // Messages are compared by prefix, as some continue with detail: the missing-key message goes
    // on with the file path after "in: ".
    for (const Case& c : cases) {
        const std::string error = validationError(c.text, c.useNumber);
        if (c.error.empty()) {
            EXPECT_EQ(error, "") << c.name;
        } else {
            EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.name;
        }
    }
}

// An empty GUID from a trailing ';' or from ";;" is only a warning, one per car here, and the file
// still counts as valid.
TEST_F(EntryListParserTest, ValidationLogs)
{
    LogCapture log;
    EXPECT_EQ(validationError(car(0, "Red", "11;") + car(2, "Blue", "12;;13"), false), "");
    EXPECT_EQ(log.count(spdlog::level::info, "Validating entry_list.ini file..."), 1u) << log.dump();
    EXPECT_EQ(log.count(spdlog::level::warn, "Found empty GUID for CAR_0. Most likely extra ';' present. Ignoring it..."),
              1u);
    EXPECT_EQ(log.count(spdlog::level::warn, "Found empty GUID for CAR_2. Most likely extra ';' present. Ignoring it..."),
              1u);
    EXPECT_EQ(log.count(spdlog::level::info, "entry_list.ini file is valid"), 1u);

    // The caller logs the one error line; validation itself logs none.
    log.clear();
    EXPECT_EQ(validationError(car(5, "Red", "11;1a"), false), "Found bad GUID '1a' for CAR_5");
    // An empty search text matches every line, so this counts all error-level lines.
    EXPECT_EQ(log.countContaining(spdlog::level::err, ""), 0u) << log.dump();
    EXPECT_EQ(log.count(spdlog::level::info, "entry_list.ini file is valid"), 0u);
}

// The thrown InvalidFile carries the path, the section and the key the problem was found at. Both
// are empty when the file cannot be parsed at all.
TEST_F(EntryListParserTest, ValidationNamesTheFileSectionAndKey)
{
    struct Case {
        const char* name;
        std::string text;
        bool useNumber;
        std::string section;
        std::string key;
        std::string message;
    };
    // A pickup server's list, as real servers ship it: CRLF, names and GUIDs left empty.
    const std::string pickup = "[CAR_0]\r\nMODEL=gt3\r\nSKIN=red\r\nSPECTATOR_MODE=0\r\nDRIVERNAME=\r\nTEAM=\r\n"
                               "GUID=\r\nBALLAST=0\r\nRESTRICTOR=0\r\n\r\n";
    // The pickup list shows the check order. With numbers, the name format fails before the empty
    // name does, and the empty name fails before the empty GUID list. A driver repeated across
    // cars is reported at the later car, CAR_1. A 20-digit GUID is rejected as too large for a
    // Steam id.
    const Case cases[] = {
        {"pickup list", pickup, false, "CAR_0", "DRIVERNAME", "Team name is empty for CAR_0"},
        {"pickup list with numbers", pickup, true, "CAR_0", "DRIVERNAME",
         "Team names are not correctly formatted. Team name should be in form '1|Team Name'"},
        {"empty model", car(2, "Red", "1", ""), false, "CAR_2", "MODEL", "Car model is empty for CAR_2"},
        {"missing key", "[CAR_0]\nMODEL=gt3\nDRIVERNAME=Red\nGUID=1\n", false, "CAR_0", "SKIN", "Missing config"},
        {"letters as number", car(0, "x|Red", "1"), true, "CAR_0", "DRIVERNAME", "stoi"},
        {"empty guid list", car(1, "Blue", ""), false, "CAR_1", "GUID", "GUID list is empty for CAR_1"},
        {"bad guid", car(0, "Red", "1;7656x"), false, "CAR_0", "GUID", "Found bad GUID '7656x' for CAR_0"},
        {"guid of 20 digits", car(0, "Red", "1;76561198000000000123"), false, "CAR_0", "GUID",
         "Found bad GUID '76561198000000000123' for CAR_0: too large for a Steam id"},
        {"driver in two teams", car(0, "Red", "1") + car(1, "Blue", "1"), false, "CAR_1", "GUID",
         "Driver '1' present in two teams"},
        {"unparseable file", "[CAR_0\n", false, "", "", "Cannot parse file (error near line 1): "},
    };
    for (const Case& c : cases) {
        const std::string path = write(c.text);
        try {
            EntryListParser::validateIniFile(path, c.useNumber);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const EntryListParser::InvalidFile& e) {
            EXPECT_EQ(e.path, path) << c.name;
            EXPECT_EQ(e.section, c.section) << c.name;
            EXPECT_EQ(e.key, c.key) << c.name;
            EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message) << c.name;
        }
    }
    const std::string missing = (dir.path() / "none.ini").string();
    // A file that does not exist is reported with the same exception type.
    EXPECT_THROW(EntryListParser::validateIniFile(missing, false), EntryListParser::InvalidFile);
}

// The first import makes gt3 and users 1 and 2. The second brings in gt4 as a new car, so its
// class comes from the override ("GT4 Pro") and not from its description ("GT4"). User 1 already
// exists and still gets the override's country SE, while user 2 has no override and its country
// stays empty.
TEST_F(EntryListParserTest, TheOverridesHandedInCorrectANewCarsClassAndAKnownMembersCountry)
{
    import(car(0, "Red", "1;2"));
    overrides = Model::Overrides({{"gt4", "GT4 Pro"}}, {{"1", "SE"}});
    import(car(0, "Red", "1;2", "gt4"));
    EXPECT_EQ(query("SELECT GROUP_CONCAT(CONCAT(name, ':', car_class) ORDER BY car_id) FROM `car`"),
              "gt3:GT3,gt4:GT4 Pro");
    EXPECT_EQ(query("SELECT GROUP_CONCAT(CONCAT(steam64_id, ':', country) ORDER BY steam64_id) FROM `user`"),
              "1:SE,2:");
}

TEST_F(EntryListParserTest, EachCarsDescriptionIsReadOncePerImport)
{
    // 18 entries of three cars that have no ui_car.json.
    std::string list;
    // The GUIDs are distinct, so validation passes. Models cycle through mod_car_0 to mod_car_2,
    // six entries each, so reading the description per entry would give 18 errors instead of 3.
    for (int n = 0; n < 18; ++n) {
        list += car(n, "Team " + std::to_string(n), std::to_string(76561198000000100 + n),
                    "mod_car_" + std::to_string(n % 3));
    }
    LogCapture log;
    import(list);
    EXPECT_EQ(log.countContaining(spdlog::level::info, "Adding a new car: "), 3u) << log.dump();
    // Per car: one error for the missing file; warnings for the file not in the
    // server's content nor in the main one, its class, name (and the display
    // name used instead) and brand.
    EXPECT_EQ(log.countContaining(spdlog::level::err, ""), 3u) << log.dump();
    EXPECT_EQ(log.countContaining(spdlog::level::warn, ""), 18u) << log.dump();
    EXPECT_EQ(log.countContaining(spdlog::level::err, "mod_car_0/ui/ui_car.json"), 1u);

    // Known cars are brought up to date once each as well (their class is not
    // read): the same warnings but for the class.
    log.clear();
    import(list);
    EXPECT_EQ(log.countContaining(spdlog::level::err, ""), 3u) << log.dump();
    EXPECT_EQ(log.countContaining(spdlog::level::warn, ""), 15u) << log.dump();
    EXPECT_EQ(query("SELECT COUNT(*) FROM `car`"), "3");
}

// The trailing ';' after the first car's GUIDs is ignored. A second identical import creates
// nothing and changes nothing. The final counts are 2 teams, 3 memberships, 3 users and 2 cars.
TEST_F(EntryListParserTest, ImportCreatesTeamsAndRunTwiceChangesNothing)
{
    const std::string list = car(0, "1|Red Racing", "76561198000000001;76561198000000002;") +
                             car(1, "2|Blue Racing", "76561198000000003", "gt4", "blue");
    LogCapture log;
    import(list, true);
    EXPECT_EQ(log.count(spdlog::level::info, "Processing entry_list.ini file..."), 1u) << log.dump();
    expectSummary(log, 2, 2, 2, 0);
    EXPECT_EQ(teams(), "Red Racing#1:gt3 red 1, Blue Racing#2:gt4 blue 1");
    EXPECT_EQ(members(), "Red Racing:76561198000000001 1, Red Racing:76561198000000002 1, "
                         "Blue Racing:76561198000000003 1");
    EXPECT_EQ(query("SELECT GROUP_CONCAT(name ORDER BY user_id) FROM `user`"), "Red Racing,Red Racing,Blue Racing")
        << "new drivers are named after their team";
    EXPECT_EQ(log.count(spdlog::level::info, "Adding team member: 1 to team: 1"), 1u);

    log.clear();
    import(list, true);
    expectSummary(log, 2, 2, 0, 0);
    EXPECT_EQ(log.countContaining(spdlog::level::info, "Adding team member"), 0u);
    EXPECT_EQ(log.countContaining(spdlog::level::info, "Changing"), 0u);
    EXPECT_EQ(query("SELECT CONCAT_WS('|', (SELECT COUNT(*) FROM `team`), (SELECT COUNT(*) FROM `team_member`), "
                    "(SELECT COUNT(*) FROM `user`), (SELECT COUNT(*) FROM `car`))"),
              "2|3|3|2");
}

// The team is matched by name, so its car, livery and number change in place. These changes are
// logged but not counted in the summary's "modified" figure, which stays 0.
TEST_F(EntryListParserTest, ATeamsCarLiveryAndNumberFollowTheFile)
{
    import(car(0, "1|Red Racing", "1"), true);
    LogCapture log;
    import(car(0, "4|Red Racing", "1", "gt4", "red_2"), true);
    EXPECT_EQ(log.count(spdlog::level::info, "Changing car for Team Red Racing to GT4 Car"), 1u) << log.dump();
    EXPECT_EQ(log.count(spdlog::level::info, "Changing car livery for Team Red Racing to red_2"), 1u);
    EXPECT_EQ(log.count(spdlog::level::info, "Changing team no. for Team Red Racing to 4"), 1u);
    expectSummary(log, 1, 1, 0, 0);
    EXPECT_EQ(teams(), "Red Racing#4:gt4 red_2 1");

    // Without team numbers the stored number stays.
    log.clear();
    import(car(0, "Red Racing", "1", "gt4", "red_2"), false);
    EXPECT_EQ(log.countContaining(spdlog::level::info, "Changing"), 0u) << log.dump();
    EXPECT_EQ(teams(), "Red Racing#4:gt4 red_2 1");
}

// Teams are matched by name. A rename therefore creates a team (created 1) and sets the old one
// inactive (active 1 of 2 total).
TEST_F(EntryListParserTest, ARenamedTeamIsNewAndTheOldOneIsSetInactive)
{
    import(car(0, "Red", "1;2"));
    LogCapture log;
    import(car(0, "Crimson", "1;2"));
    expectSummary(log, 2, 1, 1, 0);
    EXPECT_EQ(teams(), "Red#0:gt3 red 0, Crimson#0:gt3 red 1");
    EXPECT_EQ(members(), "Red:1 1, Red:2 1, Crimson:1 1, Crimson:2 1")
        << "memberships of the inactive team are left as they were";

    // Named again, the old team comes back.
    log.clear();
    import(car(0, "Red", "1;2"));
    expectSummary(log, 2, 1, 0, 0);
    EXPECT_EQ(teams(), "Red#0:gt3 red 1, Crimson#0:gt3 red 0");
}

// A driver left out of the file has its membership set inactive, not deleted. Listing the driver
// again, in any GUID order, re-activates the same row, so its id is unchanged. That re-activation
// counts as one modified team.
TEST_F(EntryListParserTest, RemovedDriversAreSetInactiveAndComeBackWithTheirMembership)
{
    import(car(0, "Red", "1;2"));
    const std::string membership = query("SELECT team_member_id FROM `team_member` m JOIN `user` u USING (user_id) "
                                         "WHERE u.steam64_id = 2");
    LogCapture log;
    import(car(0, "Red", "1"));
    expectSummary(log, 1, 1, 0, 0);
    EXPECT_EQ(members(), "Red:1 1, Red:2 0");

    log.clear();
    import(car(0, "Red", "2;1"));
    expectSummary(log, 1, 1, 0, 1);
    EXPECT_EQ(members(), "Red:1 1, Red:2 1");
    EXPECT_EQ(query("SELECT team_member_id FROM `team_member` m JOIN `user` u USING (user_id) "
                    "WHERE u.steam64_id = 2"),
              membership);
}

// Both sections name "Red", so they share one team row while the summary counts 2 teams. The
// second section counts as a modification, and it sets the first section's drivers 1 and 2
// inactive.
TEST_F(EntryListParserTest, TwoSectionsOfOneTeamKeepOnlyTheLastSectionsDrivers)
{
    LogCapture log;
    import(car(0, "Red", "1;2") + car(1, "Red", "3"));
    expectSummary(log, 2, 2, 1, 1);
    EXPECT_EQ(query("SELECT COUNT(*) FROM `team`"), "1");
    EXPECT_EQ(members(), "Red:1 0, Red:2 0, Red:3 1");
}

// Driver 1 sits in two teams, so validation fails before anything is written: teams, users and
// cars all stay at zero rows.
TEST_F(EntryListParserTest, AFailedValidationWritesNothing)
{
    EXPECT_THROW(import(car(0, "Red", "1") + car(1, "Blue", "1")), std::runtime_error);
    EXPECT_EQ(query("SELECT (SELECT COUNT(*) FROM `team`) + (SELECT COUNT(*) FROM `user`) + "
                    "(SELECT COUNT(*) FROM `car`)"),
              "0");
}
