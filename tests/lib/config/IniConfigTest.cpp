/*
 * Tests IniConfig, which parses a file through INIReader when constructed and throws when the file
 * cannot be opened or parsed. Optional lookups go through the exposed reader, and required ones
 * through getString, which throws on a missing key. Each helper call writes its content into a
 * fresh TempDir. The Dialect cases pin the reader's rules, including a fixed line buffer that cuts
 * a long line at 999 bytes and parses the rest as a new line.
 */
#include <gtest/gtest.h>

#include <INIReader.h>

#include "config/IniConfig.hpp"
#include "support/TempDir.hpp"

using namespace Velmora;
using Velmora::TestSupport::TempDir;

namespace {

// Writes the content to f.ini, loads it and returns the required value; constructor and
// missing-key exceptions propagate to the caller.
std::string readValue(const std::string& content, const std::string& section, const std::string& key)
{
    TempDir dir;
    const auto path = dir.write("f.ini", content);
    IniConfig ini(path.string());
    return ini.getString(section, key);
}

// Returns the constructor's error text, or "" when the file loads. It can also report the written
// path, since the expected messages end with it.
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
    // ";" starts a comment only after whitespace, and inside an indented continuation line it is
    // kept. Repeated keys join their values with "\n". "k=" plus 997 x is 999 bytes, which fills
    // the buffer, so "j=1" is parsed as a line of its own.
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
        {"line longer than the buffer is cut at 999 bytes", "[s]\nk=" + std::string(997, 'x') + "j=1\n", "s", "k",
         std::string(997, 'x')},
        {"the rest of a cut line is the next line", "[s]\nk=" + std::string(997, 'x') + "j=1\n", "s", "j", "1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readValue(c.content, c.section, c.key), c.expected) << c.name;
    }
}

TEST(IniConfigTest, OptionalLookupsThroughTheReader)
{
    TempDir dir;
    IniConfig ini(dir.write("f.ini", "[Race]\nLaps=5\n").string());
    // Through the reader, section and key lookups ignore case, and GetString returns the given
    // default for a missing key instead of throwing.
    EXPECT_TRUE(ini.reader->HasSection("RACE"));
    EXPECT_FALSE(ini.reader->HasSection("PRACTICE"));
    EXPECT_EQ(ini.reader->GetString("race", "LAPS", "0"), "5");
    EXPECT_EQ(ini.reader->GetString("race", "TIME", "0"), "0");
    EXPECT_EQ(ini.path, dir.path() / "f.ini");
}

TEST(IniConfigTest, MissingKeyMessageKeepsTheCallersSpelling)
{
    TempDir dir;
    const auto path = dir.write("f.ini", "[s]\nk=v\n").string();
    IniConfig ini(path);
    try {
        // The error quotes section and key exactly as the caller spelled them.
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
        {"[s]\nk=" + std::string(1500, 'x') + "\n", "Cannot parse file (error near line 3): "},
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
    try {
        // A missing file fails on opening, with its own message rather than a parse error.
        IniConfig ini(missing);
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file: " + missing);
    }
}
