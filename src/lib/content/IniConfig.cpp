#include "content/IniConfig.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include <INIReader.h>
#include <ini.h>

#include "util/Util.hpp"

namespace Velmora {

namespace {

// Longest line taken, without its line end. Real server_cfg.ini files carry
// CARS= lists of several kilobytes; a longer line is refused, never split.
constexpr std::size_t MAX_LINE_BYTES = 64 * 1024;

// Debian's inih takes its dialect from globals rather than compile-time macros:
// a heap line buffer of 200 bytes that may grow to hold the longest line and
// its "\r\n\0", multi-line values, a byte order mark, ';' and '#' comments at
// line start, ';' inline comments.
void setUpParserDialect()
{
    static std::once_flag once;
    std::call_once(once, [] {
        static char startCommentPrefixes[] = ";#";
        static char inlineCommentPrefixes[] = ";";
        ini_use_stack = false;
        ini_allow_realloc = true;
        ini_initial_alloc = 200;
        ini_max_line = static_cast<int>(MAX_LINE_BYTES) + 3;
        ini_allow_multiline = true;
        ini_allow_bom = true;
        ini_start_comment_prefixes = startCommentPrefixes;
        ini_allow_inline_comments = true;
        ini_inline_comment_prefixes = inlineCommentPrefixes;
        ini_stop_on_first_error = false;
        ini_allow_no_value = false;
    });
}

std::string readFile(const std::string& path)
{
    // A folder opens as a stream that reads nothing: it would pass as an empty file.
    std::error_code statusError;
    if (std::filesystem::is_directory(path, statusError)) {
        throw std::runtime_error("Cannot read file: " + path + " (it is a folder)");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        throw std::runtime_error("Cannot open file: " + path);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The number (from 1) of the first line longer than MAX_LINE_BYTES, 0 when none.
std::size_t firstOverlongLine(std::string_view text)
{
    std::size_t lineNumber = 1;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.size() > MAX_LINE_BYTES) {
            return lineNumber;
        }
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
        ++lineNumber;
    }
    return 0;
}

} // namespace

IniConfig::IniConfig(const std::string& path)
    : path(path)
{
    setUpParserDialect();
    const std::string text = readFile(path);
    if (const std::size_t line = firstOverlongLine(text); line != 0) {
        throw std::runtime_error("Cannot parse file (line " + std::to_string(line) + " is longer than " +
                                 std::to_string(MAX_LINE_BYTES) + " bytes): " + path);
    }
    auto parsed = std::make_unique<INIReader>(text.data(), text.size());
    const int result = parsed->ParseError();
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

std::string IniConfig::lastValue(const std::string& joined)
{
    const std::size_t lastBreak = joined.rfind('\n');
    return lastBreak == std::string::npos ? joined : joined.substr(lastBreak + 1);
}

} // namespace Velmora
