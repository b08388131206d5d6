// config.example.toml, the README's key table and the key constants name the
// same keys, with the same types and defaults, so none of the three can drift
// from the others. The demo writes its configuration from the example file.
// http.example.toml, the web server's own sample, lists a part of those keys
// the same way and sets only the read-only database account.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "config/Config.hpp"
#include "config/Configs.hpp"
#include "support/ConfigFixture.hpp"

using namespace Velmora;
using Velmora::TestSupport::ScopedConfig;

namespace {

namespace fs = std::filesystem;

const fs::path SOURCE_DIR = VELMORA_SOURCE_DIR;

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The example with every commented-out "# key = value" line made a setting.
std::string uncommented(const std::string& example)
{
    static const std::regex commentedKey(R"(^# ?([A-Za-z0-9_.-]+ = .*)$)");
    std::istringstream in(example);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        out += (std::regex_match(line, m, commentedKey) ? m[1].str() : line) + "\n";
    }
    return out;
}

struct ReadmeKey {
    std::string key; // "overrides.car.class" for the row `overrides.car.class.<car folder>`
    bool perName;    // one key per name below `key`
    std::string type;
    std::string defaultText;
};

// Rows of the README's key table: | `key` | type | default | meaning |
std::vector<ReadmeKey> readmeKeys()
{
    static const std::regex row(R"(^\| `([a-z0-9_.]+?)(\.<[^>]+>)?` \| *([^|]*?) *\| *([^|]*?) *\|.*$)");
    std::istringstream in(readFile(SOURCE_DIR / "README.md"));
    std::vector<ReadmeKey> keys;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, row)) {
            keys.push_back({m[1], m[2].matched, m[3], m[4]});
        }
    }
    return keys;
}

// The key constants of CONFIGS as Configs.hpp builds them: name -> key. A
// constant that others are built from is a section prefix, not a key.
std::map<std::string, std::string> keyConstants()
{
    static const std::regex constant(R"re(inline const std::string ([A-Z0-9_]+)\s*=\s*(?:([A-Z0-9_]+)\s*\+\s*)?"([^"]*)")re");
    const std::string header = readFile(SOURCE_DIR / "src/lib/config/Configs.hpp");
    std::map<std::string, std::string> all;
    std::set<std::string> prefixes;
    for (std::sregex_iterator it(header.begin(), header.end(), constant), end; it != end; ++it) {
        const std::smatch& m = *it;
        const std::string prefix = m[2].matched ? all.at(m[2]) : "";
        all[m[1]] = prefix + m[3].str();
        if (m[2].matched) {
            prefixes.insert(m[2]);
        }
    }
    std::map<std::string, std::string> keys;
    for (const auto& [name, value] : all) {
        if (!prefixes.count(name) && !name.ends_with("_DEFAULT")) {
            keys[name] = value;
        }
    }
    return keys;
}

void collectLeafKeys(const toml::table& table, const std::string& prefix, std::set<std::string>& out)
{
    for (const auto& [key, node] : table) {
        const std::string dotted = prefix + std::string(key.str());
        if (const toml::table* inner = node.as_table()) {
            collectLeafKeys(*inner, dotted + ".", out);
        } else {
            out.insert(dotted);
        }
    }
}

// Whether `key` in the installed configuration holds the README row's type and,
// when the row gives a literal default, that default.
void expectTypeAndDefault(const ReadmeKey& row)
{
    static const std::regex quoted(R"re(^"(.*)"$)re");
    static const std::regex integer(R"(^(-?[0-9]+)( .*)?$)");
    std::smatch m;
    if (row.type.starts_with("text")) {
        const auto value = Config::getValPtr<std::string>(row.key);
        ASSERT_TRUE(value.has_value()) << row.key << " is no text";
        if (std::regex_match(row.defaultText, m, quoted)) {
            EXPECT_EQ(*value, m[1].str()) << row.key;
        } else if (row.defaultText == "empty") {
            EXPECT_EQ(*value, "") << row.key;
        }
    } else if (row.type.starts_with("integer")) {
        const auto value = Config::getValPtr<long>(row.key);
        ASSERT_TRUE(value.has_value()) << row.key << " is no integer";
        if (std::regex_match(row.defaultText, m, integer)) {
            EXPECT_EQ(*value, std::stol(m[1])) << row.key;
        }
    } else if (row.type.starts_with("boolean")) {
        const auto value = Config::getValPtr<bool>(row.key);
        ASSERT_TRUE(value.has_value()) << row.key << " is no boolean";
        if (row.defaultText == "true" || row.defaultText == "false") {
            EXPECT_EQ(*value, row.defaultText == "true") << row.key;
        }
    } else {
        ADD_FAILURE() << row.key << ": unknown type in the README: " << row.type;
    }
}

} // namespace

const std::vector<std::string> EXAMPLES{"config.example.toml", "http.example.toml"};

TEST(ConfigExampleTest, ParsesAsItIsAndWithEveryKeyUncommented)
{
    for (const std::string& file : EXAMPLES) {
        SCOPED_TRACE(file);
        const std::string example = readFile(SOURCE_DIR / file);
        EXPECT_NO_THROW(toml::parse(example));
        EXPECT_NO_THROW(toml::parse(uncommented(example))); // also: no key is listed twice
    }
}

TEST(ConfigExampleTest, ListsEveryReadmeKeyWithItsTypeAndDefault)
{
    const std::vector<ReadmeKey> rows = readmeKeys();
    ASSERT_GE(rows.size(), 30u) << "the README's key table was not found";
    ScopedConfig config(uncommented(readFile(SOURCE_DIR / "config.example.toml")));
    std::set<std::string> listed;
    collectLeafKeys(*Config::instance, "", listed);

    for (const ReadmeKey& row : rows) {
        if (!row.perName) {
            EXPECT_TRUE(listed.count(row.key)) << row.key << " is missing from config.example.toml";
            if (listed.count(row.key)) {
                expectTypeAndDefault(row);
            }
            continue;
        }
        const auto under = std::find_if(listed.begin(), listed.end(),
                                         [&](const std::string& key) { return key.starts_with(row.key + "."); });
        EXPECT_NE(under, listed.end()) << "config.example.toml has no example of " << row.key << ".<...>";
    }
}

TEST(ConfigExampleTest, ListsNoKeyTheReadmeLacks)
{
    const std::vector<ReadmeKey> rows = readmeKeys();
    for (const std::string& file : EXAMPLES) {
        const toml::table example = toml::parse(uncommented(readFile(SOURCE_DIR / file)));
        std::set<std::string> listed;
        collectLeafKeys(example, "", listed);
        for (const std::string& key : listed) {
            const bool known = std::any_of(rows.begin(), rows.end(), [&](const ReadmeKey& row) {
                return key == row.key || (row.perName && key.starts_with(row.key + "."));
            });
            EXPECT_TRUE(known) << key << " of " << file << " is not in the README's key table";
        }
    }
}

// As it is, the web server's sample sets only its account; every key it lists
// commented out shows the README's type and default.
TEST(ConfigExampleTest, WebServerExampleSetsOnlyTheReadOnlyAccount)
{
    const std::string example = readFile(SOURCE_DIR / "http.example.toml");
    std::set<std::string> set;
    collectLeafKeys(toml::parse(example), "", set);
    EXPECT_EQ(set, std::set<std::string>{CONFIGS::DATABASE_USER});
    EXPECT_EQ(toml::parse(example).at_path(CONFIGS::DATABASE_USER).value<std::string>(), "velmora_web");

    ScopedConfig config(uncommented(example));
    std::set<std::string> listed;
    collectLeafKeys(*Config::instance, "", listed);
    for (const ReadmeKey& row : readmeKeys()) {
        if (listed.count(row.key) && !set.count(row.key)) {
            SCOPED_TRACE(row.key);
            expectTypeAndDefault(row);
        }
    }
}

// Several sections hold a `port = 0` or a `host = ...`: the comment right
// above each of those, and above each required key, names the whole dotted
// key, so an operator editing one line knows whose port or host it is.
TEST(ConfigExampleTest, RequiredPortAndHostKeysAreNamedWhereTheyStand)
{
    static const std::regex section(R"(^\[([A-Za-z0-9_.-]+)\]$)");
    static const std::regex keyLine(R"(^(?:# ?)?([A-Za-z0-9_.-]+) = .*$)");
    std::set<std::string> required;
    for (const ReadmeKey& row : readmeKeys()) {
        if (row.type.find("required") != std::string::npos) {
            required.insert(row.key);
        }
    }
    ASSERT_FALSE(required.empty());
    for (const std::string& file : EXAMPLES) {
        std::istringstream in(readFile(SOURCE_DIR / file));
        std::string prefix;
        std::string comment; // the comment lines since the last key line or blank line
        std::size_t checked = 0;
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_match(line, m, section)) {
                prefix = m[1].str() + ".";
                comment.clear();
            } else if (std::regex_match(line, m, keyLine)) {
                const std::string key = prefix + m[1].str();
                const std::string last = key.substr(key.rfind('.') + 1);
                if (required.count(key) || last == "port" || last == "host") {
                    EXPECT_NE(comment.find(key + ":"), std::string::npos)
                        << file << ": the comment above " << key << " does not name it:\n" << comment;
                    ++checked;
                }
                comment.clear();
            } else if (line.starts_with("#")) {
                comment += line + "\n";
            } else {
                comment.clear();
            }
        }
        EXPECT_GE(checked, 5u) << file;
    }
}

TEST(ConfigExampleTest, ReadmeTableAndKeyConstantsNameTheSameKeys)
{
    const std::map<std::string, std::string> constants = keyConstants();
    // The header is read as text: anchor the reading on the compiled constants.
    ASSERT_EQ(constants.count("GAME_PATH"), 1u);
    EXPECT_EQ(constants.at("GAME_PATH"), CONFIGS::GAME_PATH);
    EXPECT_EQ(constants.at("APP_SSL_PRIVATE_KEY_PASSPHRASE"), CONFIGS::APP_SSL_PRIVATE_KEY_PASSPHRASE);
    EXPECT_EQ(constants.at("WRITER_HTTP_LEADERBOARD_BROADCAST_INTERVAL_MS"),
              CONFIGS::WRITER_HTTP_LEADERBOARD_BROADCAST_INTERVAL_MS);
    EXPECT_EQ(constants.at("OVERRIDES_USER_COUNTRY"), CONFIGS::OVERRIDES_USER_COUNTRY);

    std::set<std::string> fromConstants;
    for (const auto& [name, key] : constants) {
        fromConstants.insert(key);
    }
    std::set<std::string> fromReadme;
    for (const ReadmeKey& row : readmeKeys()) {
        fromReadme.insert(row.key);
    }
    EXPECT_EQ(fromReadme, fromConstants);
}
