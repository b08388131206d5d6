/*
 * Tests how a car's display name, manufacturer and class are read from its description file and
 * class overrides, and how Car records are saved, refreshed, created and brought up to date with
 * stored rows. Parse tests build a temporary game tree from optional override TOML and an optional
 * description, capture the log, call Car::parseFromConfig and compare the fields and the ordered
 * warning and info lines. Database tests use the RecordTest fixture's connection. The fromCarName
 * tests seed one stored row, then check the returned record, the stored row, the info lines and
 * how many statements were logged.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/Connection.hpp"
#include "model/Car.hpp"
#include "support/GameTree.hpp"
#include "support/LogCapture.hpp"
#include "support/QueryText.hpp"
#include "support/RepeatedText.hpp"
#include "RecordTestSupport.hpp"
#include "model/Overrides.hpp"
#include "program/ProgramSettings.hpp"

using namespace Velmora;
using Model::Car;
using TestSupport::GameTree;
using TestSupport::LogCapture;
using TestSupport::queryText;
using TestSupport::repeated;

namespace {

// Folder name of the car under test; each parse case expects it back unchanged as the record's
// name.
const std::string CAR = "sample_gt";
// Holds raw tab and newline characters inside string values, which strict JSON rejects; the
// "lenient file" case expects it to parse, with the tab in the brand read back as a space
// ("Generic Motors").
const std::string LENIENT_DESCRIPTION = "{\n\t\"name\": \"Sample GT\",\n\t\"brand\": \"Generic\tMotors\",\n"
                                        "\t\"description\": \"first line\nsecond\tline\",\n\t\"class\": \"race\"\n}\n";
// Exactly 31 characters, one over the 30 the class column keeps, so it triggers the length warning
// and is cut to its first 30.
const std::string CLASS_31 = "abcdefghijklmnopqrstuvwxyz01234";
// A two-byte UTF-8 sequence; 30 copies are 60 bytes yet still fit, showing the limit counts
// characters, not bytes.
const std::string E_ACUTE = "\xC3\xA9";
// A four-byte UTF-8 sequence; 31 copies are 124 bytes and keep 30 characters (120 bytes), each
// counted once.
const std::string RACE_CAR = "\xF0\x9F\x8F\x8E";

// Builds a compact JSON description and leaves out every attribute passed as empty, so
// description("GT", "Brand", "") has no class key and yields the missing-class warning.
std::string description(const std::string& name, const std::string& brand, const std::string& carClass)
{
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [key, value] : {std::pair{"name", name}, {"brand", brand}, {"class", carClass}}) {
        if (!value.empty()) {
            json[key] = value;
        }
    }
    return json.dump();
}

std::string classOverride(const std::string& car, const std::string& value)
{
    // The value goes through tomlString so quotes or special characters in it stay a valid TOML
    // string.
    return "[overrides.car.class]\n" + car + " = " + TestSupport::tomlString(value) + "\n";
}

// Only the start of the warning; the description's path follows it, so callers match it as a
// substring or append the expected path.
std::string missing(const std::string& attribute)
{
    return "Bad car config: Missing '" + attribute + "' attribute in config at: ";
}

// Gives each database test the fixture's connection and database handles.
class CarTest : public TestSupport::RecordTest {};

} // namespace

TEST(CarParseTest, DescriptionAndClassOverrideTable)
{
    struct Case {
        const char* name;
        std::string file; // empty: no file
        std::string toml;
        // When true the class is not parsed at all: the "skip class" case expects an empty class
        // and no override info even though an override for this car exists.
        bool skipClass;
        std::string displayName, manufacturer, carClass;
        std::vector<std::string> warnings; // parts of the warnings, in order
        std::vector<std::string> infos;    // parts of further info lines, in order
    };
    const std::string overriden = "Car class overriden to '";
    // Expected for both a file value and an override value of 31 characters; the class column
    // allows 30.
    const std::string lengthWarning = "Car class's character length 31 is greater than allowed 30 character. "
                                      "First 30 character will be used.";
    const std::string smaller = "To make car class smaller just change in config and restart writer process";
    // Wrong types and empty strings count as missing, and an unparsable file warns exactly like
    // one with no usable attributes: class first, then name with the fallback to the folder name,
    // then brand.
    const Case cases[] = {
        {"lenient file", LENIENT_DESCRIPTION, "", false, "Sample GT", "Generic Motors", "race", {}, {}},
        {"no class, no override", description("GT", "Brand", ""), "", false, "GT", "Brand", "N/A",
         {missing("class")}, {}},
        {"override equal to the file", description("GT", "Brand", "race"), classOverride(CAR, "race"), false, "GT",
         "Brand", "race", {}, {}},
        {"override", description("GT", "Brand", "race"), classOverride(CAR, "GT3"), false, "GT", "Brand", "GT3", {},
         {overriden + "GT3' for car sample_gt"}},
        {"override of another car", description("GT", "Brand", "race"), classOverride("other_car", "GT3"), false,
         "GT", "Brand", "race", {}, {}},
        {"31 characters from the file", description("GT", "Brand", CLASS_31), "", false, "GT", "Brand",
         CLASS_31.substr(0, 30), {lengthWarning}, {smaller}},
        {"31 characters from the override", description("GT", "Brand", "race"), classOverride(CAR, CLASS_31), false,
         "GT", "Brand", CLASS_31.substr(0, 30), {lengthWarning}, {overriden + CLASS_31, smaller}},
        // The column holds 30 characters, whatever their bytes.
        {"30 two-byte characters fit", description("GT", "Brand", repeated(E_ACUTE, 30)), "", false, "GT", "Brand",
         repeated(E_ACUTE, 30), {}, {}},
        {"31 two-byte characters keep 30", description("GT", "Brand", repeated(E_ACUTE, 31)), "", false, "GT",
         "Brand", repeated(E_ACUTE, 30), {lengthWarning}, {smaller}},
        {"four-byte characters count once", description("GT", "Brand", repeated(RACE_CAR, 31)), "", false, "GT",
         "Brand", repeated(RACE_CAR, 30), {lengthWarning}, {smaller}},
        {"skip class", description("GT", "Brand", "race"), classOverride(CAR, "GT3"), true, "GT", "Brand", "", {}, {}},
        {"attributes of other types or empty", "{\"name\": 5, \"brand\": \"\", \"class\": [\"a\"]}", "", false,
         CAR, "N/A", "N/A",
         {missing("class"), missing("name"), "Using 'sample_gt' as display name for car sample_gt", missing("brand")},
         {}},
        {"unparsable file", "{\"name\": \"GT\",}", "", false, CAR, "N/A", "N/A",
         {missing("class"), missing("name"), "Using 'sample_gt'", missing("brand")}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The game tree is built from the case's TOML, so any class override it holds applies to
        // this parse only.
        GameTree game(c.toml);
        // An empty file string means no description is written, which is why a case cannot test an
        // empty file.
        if (!c.file.empty()) {
            game.writeCarDescription(CAR, c.file);
        }
        // Captures only what the parse below logs, not the setup of the tree.
        LogCapture log;
        const Car car = Car::parseFromConfig(game.roots(), ProgramSettings::getOverrides(), CAR, c.skipClass);
        // Parsing never touches the database, so the key stays 0.
        EXPECT_EQ(car.car_id, 0);
        EXPECT_EQ(car.name, CAR);
        EXPECT_EQ(car.display_name, c.displayName);
        EXPECT_EQ(car.manufacturer, c.manufacturer);
        EXPECT_EQ(car.car_class, c.carClass);

        std::vector<std::string> warnings;
        std::vector<std::string> infos;
        // Warnings are kept in order; info lines starting with "Parsing " are dropped because they
        // appear in every case, and other levels are ignored.
        for (const auto& line : log.lines()) {
            if (line.level == spdlog::level::warn) {
                warnings.push_back(line.text);
            } else if (line.level == spdlog::level::info && line.text.rfind("Parsing ", 0) != 0) {
                infos.push_back(line.text);
            }
        }
        // Asserting the count first keeps the indexed loop in range; the dump shows every captured
        // line on failure.
        ASSERT_EQ(warnings.size(), c.warnings.size()) << log.dump();
        for (std::size_t i = 0; i < warnings.size(); ++i) {
            // Each expected part must be found in the warning at the same position, so both
            // content and order are checked.
            EXPECT_NE(warnings[i].find(c.warnings[i]), std::string::npos) << warnings[i];
        }
        ASSERT_EQ(infos.size(), c.infos.size()) << log.dump();
        for (std::size_t i = 0; i < infos.size(); ++i) {
            EXPECT_NE(infos[i].find(c.infos[i]), std::string::npos) << infos[i];
        }
    }
}

// With no description anywhere, the display name falls back to the folder name and manufacturer
// and class become "N/A".
TEST(CarParseTest, MissingFileFallsBackToTheFolderName)
{
    GameTree game;
    LogCapture log;
    const Car car = Car::parseFromConfig(game.roots(), ProgramSettings::getOverrides(), CAR, false);
    EXPECT_EQ(car.display_name, CAR);
    EXPECT_EQ(car.manufacturer, "N/A");
    EXPECT_EQ(car.car_class, "N/A");
    // Neither content folder exists: the file is named where it was looked for first.
    const std::string looked = (game.content() / "cars/sample_gt/ui/ui_car.json").string();
    // The path in the warning is built under content()/cars/<car>/ui/ui_car.json, and the warning
    // is logged once, not once per folder searched.
    EXPECT_EQ(log.count(spdlog::level::warn, missing("name") + looked), 1u) << log.dump();
    EXPECT_EQ(log.count(spdlog::level::warn, "Using 'sample_gt' as display name for car sample_gt"), 1u);
}

// Names with "..", a relative path or a backslash are refused before any file is read, even though
// a real description sits under "x".
TEST(CarParseTest, AFolderNameThatLeavesTheCarsFolderIsNotRead)
{
    GameTree game;
    game.writeCarDescription("x", description("Sneaky", "Brand", "race"));
    for (const std::string name : {"../cars/x", "..", "a\\b"}) {
        SCOPED_TRACE(name);
        LogCapture log;
        // The refused name is still used as the display name, so the record is built even though
        // nothing was read.
        const Car car = Car::parseFromConfig(game.roots(), ProgramSettings::getOverrides(), name, false);
        EXPECT_EQ(car.display_name, name);
        EXPECT_EQ(car.car_class, "N/A");
        EXPECT_EQ(log.countContaining(spdlog::level::warn, "Not reading the car description: Refusing car name"), 1u)
            << log.dump();
        // No "Parsing " line proves no file was opened for any of these names.
        EXPECT_FALSE(log.contains("Parsing ")) << log.dump();
    }
}

// The first save inserts and sets a positive key; the second, with that key, must update, which
// the row count of one confirms.
TEST_F(CarTest, SaveRefreshAndWrite)
{
    // The newline and quotes in the display name test the escaping done by toString below.
    Car car(0, "Line\nBreak \"GT\"", CAR, "Generic", "race");
    car.save(connection);
    ASSERT_GT(car.car_id, 0);
    car.car_class = "GT3";
    car.save(connection);
    EXPECT_EQ(queryText(connection, "SELECT COUNT(*) FROM `car`"), "1");

    // A NULL display name is read back by refresh as an empty string.
    database.execute("UPDATE `car` SET display_name = NULL, manufacturer = 'Other'");
    // Only the key matters here; the placeholder name and other fields are all replaced by
    // refresh.
    Car reloaded(car.car_id, "x", "", "", "");
    reloaded.refresh(connection);
    EXPECT_EQ(reloaded.display_name, "");
    EXPECT_EQ(reloaded.name, CAR);
    EXPECT_EQ(reloaded.manufacturer, "Other");
    EXPECT_EQ(reloaded.car_class, "GT3");

    const std::string text = car.toString();
    // Each field after the first sits on its own line starting with ", ", and string values are
    // JSON-escaped, so the text still parses back to the same display name.
    EXPECT_EQ(text, "{\n  \"car_id\": " + std::to_string(car.car_id) +
                        "\n, \"display_name\": \"Line\\nBreak \\\"GT\\\"\"\n, \"name\": \"sample_gt\"\n"
                        ", \"manufacturer\": \"Generic\"\n, \"car_class\": \"GT3\"\n}\n");
    EXPECT_EQ(nlohmann::json::parse(text)["display_name"], car.display_name);
}

// The override "GT3" beats the file's "race", and the lenient file's tab becomes a space in the
// stored manufacturer.
TEST_F(CarTest, CreateStoresTheParsedCar)
{
    GameTree game(classOverride(CAR, "GT3"));
    const auto path = game.writeCarDescription(CAR, LENIENT_DESCRIPTION);
    LogCapture log;
    const Car car = Car::create(connection, game.roots(), ProgramSettings::getOverrides(), CAR);
    ASSERT_GT(car.car_id, 0);
    // The info line names the path returned by writeCarDescription, i.e. where the description was
    // actually found.
    EXPECT_EQ(log.count(spdlog::level::info, "Adding a new car: sample_gt from path: " + path.string()), 1u)
        << log.dump();
    EXPECT_EQ(queryText(connection, "SELECT CONCAT_WS('|', car_id, display_name, name, manufacturer, car_class) "
                                    "FROM `car`"),
              std::to_string(car.car_id) + "|Sample GT|sample_gt|Generic Motors|GT3");
}

// A refused insert is logged as critical with the database's message instead of thrown; the parsed
// fields are still returned, with key 0 and no row stored.
TEST_F(CarTest, CreateWithARefusedInsertReturnsKeyZero)
{
    GameTree game;
    game.writeCarDescription(CAR, LENIENT_DESCRIPTION);
    refuseAlways(database, "car", "INSERT", "car", {.message = "no cars today"});
    LogCapture log;
    const Car car = Car::create(connection, game.roots(), ProgramSettings::getOverrides(), CAR);
    EXPECT_EQ(car.car_id, 0);
    EXPECT_EQ(car.display_name, "Sample GT");
    EXPECT_EQ(log.countContaining(spdlog::level::critical, "no cars today"), 1u) << log.dump();
    EXPECT_EQ(queryText(connection, "SELECT COUNT(*) FROM `car`"), "0");
}

// The stored class is not replaced by the file's class, only by an override ("unchanged" and "file
// gone" keep "race"), while display name and manufacturer follow the file or their fallbacks.
TEST_F(CarTest, FromCarNameBringsTheStoredCarUpToDate)
{
    struct Case {
        const char* name;
        std::string file; // empty: no file
        std::string toml;
        std::string stored; // display_name|manufacturer|car_class after the lookup
        std::vector<std::string> infos;
    };
    const Case cases[] = {
        {"unchanged", description("Sample GT", "Generic", "ignored"), "", "Sample GT|Generic|race", {}},
        {"override equal to the stored class", description("Sample GT", "Generic", "x"), classOverride(CAR, "race"),
         "Sample GT|Generic|race", {}},
        {"lost name", description("", "Generic", "race"), "", "sample_gt|Generic|race",
         {"Updating display name to sample_gt from Sample GT"}},
        {"class override and new brand", description("Sample GT", "Brand New", "race"), classOverride(CAR, "GT3"),
         "Sample GT|Brand New|GT3",
         {"Car class overriden to 'GT3' for car sample_gt", "Updating manufacturer to Brand New from Generic"}},
        {"long override is cut to fit", description("Sample GT", "Generic", "race"), classOverride(CAR, CLASS_31),
         "Sample GT|Generic|" + CLASS_31.substr(0, 30),
         {"To make car class smaller", "Car class overriden to '" + CLASS_31.substr(0, 30) + "' for car sample_gt"}},
        {"file gone", "", "", "sample_gt|N/A|race",
         {"Will look into main content folder", "Updating display name to sample_gt from Sample GT",
          "Updating manufacturer to N/A from Generic"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the same single stored row with key 7.
        database.execute("DELETE FROM `car`; INSERT INTO `car` (car_id, display_name, name, manufacturer, car_class) "
                         "VALUES (7, 'Sample GT', 'sample_gt', 'Generic', 'race')");
        GameTree game(c.toml);
        if (!c.file.empty()) {
            game.writeCarDescription(CAR, c.file);
        }
        // Statements sent through this connection are logged at debug level, which the loop below
        // counts.
        const auto tracing = statementLoggingConnection();
        LogCapture log;
        const auto car = Car::fromCarName(*tracing, game.roots(), ProgramSettings::getOverrides(), CAR);
        ASSERT_TRUE(car);
        EXPECT_EQ(car->car_id, 7);
        const std::string stored = car->display_name + "|" + car->manufacturer + "|" + car->car_class;
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(queryText(connection, "SELECT CONCAT_WS('|', display_name, manufacturer, car_class) FROM `car`"),
                  c.stored);

        std::vector<std::string> infos;
        std::size_t statements = 0;
        for (const auto& line : log.lines()) {
            if (line.level == spdlog::level::info && line.text.rfind("Parsing ", 0) != 0) {
                infos.push_back(line.text);
            }
            // Every debug line is counted as one statement.
            statements += line.level == spdlog::level::debug ? 1 : 0;
        }
        ASSERT_EQ(infos.size(), c.infos.size()) << log.dump();
        for (std::size_t i = 0; i < infos.size(); ++i) {
            EXPECT_NE(infos[i].find(c.infos[i]), std::string::npos) << infos[i];
        }
        // Only the select, or the select and one update in its transaction.
        EXPECT_EQ(statements, stored == "Sample GT|Generic|race" ? 1u : 4u) << log.dump();
        // When anything changed, all changed columns go into a single UPDATE, e.g. manufacturer
        // and class together in the "class override and new brand" case.
        EXPECT_EQ(log.countContaining(spdlog::level::debug, "UPDATE `car` SET"), statements == 4 ? 1u : 0u);
    }
}

// A car with no stored row gives an empty result, and the name is not parsed or inserted.
TEST_F(CarTest, FromCarNameOfAnUnknownCarIsEmpty)
{
    GameTree game;
    database.execute("INSERT INTO `car` (display_name, name, manufacturer, car_class) "
                     "VALUES ('Other', 'other_car', 'Generic', 'race')");
    EXPECT_FALSE(Car::fromCarName(connection, game.roots(), ProgramSettings::getOverrides(), CAR));
    // The quotes in this name are matched as part of a literal value, so it finds no row even
    // though other_car is stored.
    EXPECT_FALSE(Car::fromCarName(connection, game.roots(), ProgramSettings::getOverrides(), "other_car' OR '1'='1"));
}
