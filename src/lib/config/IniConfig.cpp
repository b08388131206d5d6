#include "config/IniConfig.hpp"

#include <mutex>
#include <stdexcept>

#include <INIReader.h>
#include <ini.h>

#include "util/Util.hpp"

namespace Velmora {

namespace {

// Debian's inih takes its dialect from globals rather than compile-time macros:
// a heap line buffer of 200 bytes that may grow to 1000, multi-line values,
// a byte order mark, ';' and '#' comments at line start, ';' inline comments.
void setUpParserDialect()
{
    static std::once_flag once;
    std::call_once(once, [] {
        static char startCommentPrefixes[] = ";#";
        static char inlineCommentPrefixes[] = ";";
        ini_use_stack = false;
        ini_allow_realloc = true;
        ini_initial_alloc = 200;
        ini_max_line = 1000;
        ini_allow_multiline = true;
        ini_allow_bom = true;
        ini_start_comment_prefixes = startCommentPrefixes;
        ini_allow_inline_comments = true;
        ini_inline_comment_prefixes = inlineCommentPrefixes;
        ini_stop_on_first_error = false;
        ini_allow_no_value = false;
    });
}

} // namespace

IniConfig::IniConfig(const std::string& path)
    : path(path)
{
    setUpParserDialect();
    auto parsed = std::make_unique<INIReader>(path);
    const int result = parsed->ParseError();
    if (result == -1) {
        throw std::runtime_error("Cannot open file: " + path);
    }
    if (result != 0) {
        throw std::runtime_error("Cannot parse file (error near line " + std::to_string(result) + "): " + path);
    }
    reader = std::move(parsed);
}

IniConfig::~IniConfig() = default;

std::string IniConfig::getString(const std::string& section, const std::string& key) const
{
    if (!reader->HasValue(section, key)) {
        throw std::runtime_error("Missing config '" + section + "." + key + "' in: " + path);
    }
    return Util::toValidUtf8(reader->Get(section, key, ""));
}

} // namespace Velmora
