/*
 * Tests the IniConfig in the content folder against the same dialect and error cases as the config
 * IniConfig tests. Here lines up to 64 KiB are read whole, and a longer line is refused with its
 * line number rather than split into several. It also refuses a folder given as the file, and
 * reads a long CRLF-terminated CARS= list of a server config intact. Each helper call writes its
 * case into a fresh TempDir.
 */
#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include <INIReader.h>

#include "content/IniConfig.hpp"
#include "support/TempDir.hpp"

using namespace Velmora;
using Velmora::TestSupport::TempDir;

namespace {

// Writes the content to f.ini, loads it and returns the required value; any constructor or
// missing-key exception propagates.
std::string readValue(const std::string& content, const std::string& section, const std::string& key)
{
    TempDir dir;
    const auto path = dir.write("f.ini", content);
    IniConfig ini(path.string());
    return ini.getString(section, key);
}

// Returns the constructor's error text, or "" when the file loads. It can also report the written
// path, which the expected messages end with.
std::string parseError(const std::string& content, std::string* path = nullptr)
{
    TempDir dir;
    const auto file = dir.write("f.ini", content);
    if (path != nullptr) {
        *path = file.string();
    }
    try {
        IniConfig ini(file.string());
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(IniConfigTest, Dialect)
{
    struct Case {
        const char* name;
        std::string content;
        const char* section;
        const char* key;
        std::string expected;
    };
    // ";" starts a comment only after whitespace, but is kept inside an indented continuation
    // line. "k=" plus 65534 x is 65536 bytes before the CRLF, which is still read as one value.
    const Case cases[] = {
        {"case-insensitive section and key", "[Server]\nNAME=abc\n", "SERVER", "name", "abc"},
        {"colon separator", "[s]\nk : v\n", "s", "k", "v"},
        {"whitespace trimmed", "[s]\n   k   =   v w   \n", "s", "k", "v w"},
        {"inline comment after whitespace", "[s]\nk = v ; comment\n", "s", "k", "v"},
        {"semicolon directly after value stays", "[s]\nk = v;kept\n", "s", "k", "v;kept"},
        {"repeated key joins with newline", "[s]\nk=a\nk=b\n", "s", "k", "a\nb"},
        {"continuation line", "[s]\nk=a\n  b ; not a comment\n", "s", "k", "a\nb ; not a comment"},
        {"empty value", "[s]\nk=\n", "s", "k", ""},
        {"comments skipped", "; c\n# c\n[s]\n;k=no\nk=yes\n", "s", "k", "yes"},
        {"byte order mark", "\xEF\xBB\xBF[s]\nk=v\n", "s", "k", "v"},
        {"key before any section", "k=v\n[s]\n", "", "k", "v"},
        {"CRLF line ends", "[s]\r\nk=v\r\n", "s", "k", "v"},
        {"line of 64 KiB is read whole", "[s]\nk=" + std::string(65534, 'x') + "\r\n", "s", "k",
         std::string(65534, 'x')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readValue(c.content, c.section, c.key), c.expected) << c.name;
    }
}

TEST(IniConfigTest, OptionalLookupsThroughTheReader)
{
    TempDir dir;
    IniConfig ini(dir.write("f.ini", "[Race]\nLaps=5\n").string());
    // Through the reader, section and key lookups ignore case, and GetString returns the default
    // for a missing key instead of throwing.
    EXPECT_TRUE(ini.reader->HasSection("RACE"));
    EXPECT_FALSE(ini.reader->HasSection("PRACTICE"));
    EXPECT_EQ(ini.reader->GetString("race", "LAPS", "0"), "5");
    EXPECT_EQ(ini.reader->GetString("race", "TIME", "0"), "0");
    // The path is kept exactly as given to the constructor.
    EXPECT_EQ(ini.path, dir.path() / "f.ini");
}

TEST(IniConfigTest, MissingKeyMessageKeepsTheCallersSpelling)
{
    TempDir dir;
    const auto path = dir.write("f.ini", "[s]\nk=v\n").string();
    IniConfig ini(path);
    try {
        // The error keeps the caller's spelling of section and key.
        ini.getString("Server", "Udp_Port");
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Missing config 'Server.Udp_Port' in: " + path);
    }
}

TEST(IniConfigTest, RefusedFiles)
{
    struct Case {
        std::string content;
        std::string message;
    };
    const Case cases[] = {
        {"[s]\nk=v\nno separator here\nalso bad\n", "Cannot parse file (error near line 3): "},
        {"[s\nk=v\n", "Cannot parse file (error near line 1): "},
        // A line over 64 KiB is refused whole, never read as several lines.
        {"[s]\r\nk=v\r\nlong=" + std::string(65532, 'x') + "\r\n", "Cannot parse file (line 3 is longer than 65536 bytes): "},
    };
    for (const Case& c : cases) {
        std::string path;
        const std::string message = parseError(c.content, &path);
        EXPECT_EQ(message, c.message + path);
    }
    // A well-formed file yields no error.
    EXPECT_EQ(parseError("[s]\nk=v\n"), "");

    TempDir dir;
    const std::string missing = (dir.path() / "absent.ini").string();
    // A folder would read as an empty file and pass for one without settings.
    const std::string folder = (dir.path() / "folder.ini").string();
    std::filesystem::create_directory(folder);
    // A missing path and a folder give different messages, so the folder case cannot pass as an
    // open failure.
    for (const auto& [path, error] : {std::pair{missing, "Cannot open file: " + missing},
                                      std::pair{folder, "Cannot read file: " + folder + " (it is a folder)"}}) {
        try {
            IniConfig ini(path);
            ADD_FAILURE() << "expected an error for " << path;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), error);
        }
    }
}

TEST(IniConfigTest, LongCarListOfARealServerConfig)
{
    // 44 car models: a CARS= line of well over 999 bytes, CRLF line ends.
    std::string cars;
    // Each name is 25 fixed characters plus one or two digits: 10 × 26 + 34 × 27 + 43 separators =
    // 1221 bytes.
    for (int i = 0; i < 44; ++i) {
        cars += (i == 0 ? "" : ";") + std::string("velmora_gt3_model_number_") + std::to_string(i);
    }
    // Guards that the list stays longer than the 999-byte cut the config IniConfig applies.
    ASSERT_GT(cars.size(), 999u);
    TempDir dir;
    const auto path = dir.write("server_cfg.ini", "[SERVER]\r\nNAME=Velmora\r\nCARS=" + cars +
                                                      "\r\nTRACK=square\r\nUDP_PLUGIN_LOCAL_PORT=12000\r\n");
    IniConfig ini(path.string());
    // The whole list comes back, and the keys after it are still found on their own lines.
    EXPECT_EQ(ini.getString("SERVER", "CARS"), cars);
    EXPECT_EQ(ini.getString("SERVER", "TRACK"), "square");
    EXPECT_EQ(ini.getString("SERVER", "UDP_PLUGIN_LOCAL_PORT"), "12000");
}
