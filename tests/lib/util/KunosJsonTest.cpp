/*
 * Checks that parseKunosJsonConfigFile turns loosely written ui JSON files into an object and
 * returns null on any failure. Each test writes its files under a TempDir and counts the lines the
 * parser logs through LogCapture. The cases cover whitespace folded inside strings, four failures
 * with their error text, and a geotags line dropped only from files under a ks_nordschleife
 * folder.
 */
#include <gtest/gtest.h>

#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"
#include "util/KunosJson.hpp"

using Velmora::TestSupport::LogCapture;
using Velmora::TestSupport::TempDir;
using Velmora::Util::parseKunosJsonConfigFile;

TEST(KunosJsonTest, LenientWhiteSpaceInsideStrings)
{
    TempDir dir;
    // The description spans three lines with a tab and a CRLF between them; each break and the
    // whitespace around it folds into one space, so "line one\n\tline two" becomes "line one line
    // two".
    const auto path = dir.write("cars/sample_car/ui/ui_car.json",
                                "{\n\t\"name\": \"Sample  Car\",\n\t\"description\": \"line one\n\tline two\r\n"
                                "line three\",\n\t\"class\": \"street\"\n}\n");
    LogCapture log;
    const auto json = parseKunosJsonConfigFile(path.string());
    ASSERT_TRUE(json.is_object()) << log.dump();
    EXPECT_EQ(json["description"], "line one line two line three");
    EXPECT_EQ(json["name"], "Sample Car"); // two spaces become one
    EXPECT_EQ(json["class"], "street");
    // Each call logs the path it parses at info level exactly once.
    EXPECT_EQ(log.count(spdlog::level::info, "Parsing " + path.string()), 1U);
}

TEST(KunosJsonTest, FailuresGiveNullAndSayWhy)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::string content; // empty: no file at all
        std::vector<std::string> errors;
    };
    // All cases share one file name, and each loop pass first removes the file so an earlier
    // case's content cannot leak into the next.
    const std::string path = (dir.path() / "ui_track.json").string();
    const Case cases[] = {
        {"missing file", "", {"Cannot open file at: " + path + ", make sure file exists!"}},
        {"trailing comma", "{\"a\": 1,}", {"Parsing error while reading config file at path: " + path}},
        {"comment", "{\"a\": 1} // note", {"Parsing error while reading config file at path: " + path}},
        {"empty file", " \n", {"Parsing error while reading config file at path: " + path}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(path);
        // Only the missing-file case writes nothing; the empty-file case still writes " \n", a
        // blank file the parser rejects.
        if (!c.content.empty() || std::string(c.name) != "missing file") {
            dir.write("ui_track.json", c.content);
        }
        LogCapture log;
        EXPECT_TRUE(parseKunosJsonConfigFile(path).is_null()) << c.name;
        const auto lines = log.lines();
        std::vector<std::string> errors;
        for (const auto& line : lines) {
            if (line.level == spdlog::level::err) {
                errors.push_back(line.text);
            }
        }
        ASSERT_GE(errors.size(), c.errors.size()) << c.name;
        // Only the first error line is compared by text; the parser's own message after it is only
        // counted below.
        EXPECT_EQ(errors.front(), c.errors.front()) << c.name;
        // A parse error also logs the parser's own text.
        EXPECT_EQ(errors.size(), std::string(c.name) == "missing file" ? 1U : 2U) << c.name;
    }
}

TEST(KunosJsonTest, GeotagsLineDroppedOnlyForNordschleife)
{
    TempDir dir;
    const std::string content = "{\n\"name\": \"N\",\n\"geotags\": [\"50.3\", broken,\n\"6.9\"],\n\"length\": \"20832\"\n}";
    // The rest of the geotags line goes; its later lines stay, so a multi-line
    // entry leaves its tail behind.
    const auto nords = dir.write("tracks/ks_nordschleife/ui/ui_track.json",
                                 "{\n\"name\": \"N\",\n\"geotags\": [\"50.3\", broken],\n\"length\": \"20832\"\n}");
    const auto json = parseKunosJsonConfigFile(nords.string());
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json["length"], "20832");
    // The whole geotags line goes, not just the bad entry, so the key is absent while "length" on
    // the next line stays.
    EXPECT_FALSE(json.contains("geotags"));

    const auto multiLine = dir.write("tracks/ks_nordschleife/ui/endurance/ui_track.json", content);
    EXPECT_TRUE(parseKunosJsonConfigFile(multiLine.string()).is_null());

    // The same line in another track's file is parsed as written.
    const auto other = dir.write("tracks/other/ui/ui_track.json",
                                 "{\n\"name\": \"O\",\n\"geotags\": [\"50.3\", \"6.9\"],\n\"length\": \"1000\"\n}");
    const auto otherJson = parseKunosJsonConfigFile(other.string());
    ASSERT_TRUE(otherJson.is_object());
    EXPECT_EQ(otherJson["geotags"].size(), 2U);
}
