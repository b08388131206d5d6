#include "util/TextUtil.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace Velmora::Util {

namespace {

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Every byte but a continuation byte (10xxxxxx) starts a character.
bool isCharacterStart(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
}

// The length of the valid UTF-8 sequence that starts at `i`, or 0 when the
// bytes there are none; then `invalid` is the length of the maximal part to
// replace (at least 1), as Unicode's "maximal subpart" practice has it.
std::size_t validSequenceAt(std::string_view text, std::size_t i, std::size_t& invalid)
{
    const auto byte = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    // The second byte's range excludes overlong forms, surrogates and values above 10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        invalid = 1;
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= text.size() || byte(i + k) < low || byte(i + k) > high) {
            invalid = k;
            return 0;
        }
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

void appendEscaped(std::string& out, const char* form, unsigned value)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, form, value);
    out += buffer;
}

// The code point of one whole, valid UTF-8 character.
char32_t codePointOf(std::string_view character)
{
    const auto lead = static_cast<unsigned char>(character.front());
    if (character.size() == 1) {
        return lead;
    }
    // The lead byte keeps 7 - length bits of the value, each continuation byte 6.
    char32_t c = lead & (0x7Fu >> character.size());
    for (const char byte : character.substr(1)) {
        c = (c << 6) | (static_cast<unsigned char>(byte) & 0x3Fu);
    }
    return c;
}

// Characters that end a line, or hide or forge one, in some log reader, and
// how a logged text writes them; the first row that holds a character
// decides. Tab is kept: it breaks no line, and our own messages indent with it.
struct LogEscape {
    char32_t first;
    char32_t last;
    const char* form; // printf form of the code point; none: kept as it is
};
constexpr std::array LOG_ESCAPES{
    LogEscape{U'\t', U'\t', nullptr},
    LogEscape{U'\n', U'\n', "\\n"},
    LogEscape{U'\r', U'\r', "\\r"},
    LogEscape{0x00, 0x1F, "\\x%02X"}, // the other C0 controls
    LogEscape{0x7F, 0x7F, "\\x%02X"}, // DEL
    LogEscape{0x80, 0x9F, "\\u%04X"}, // the C1 controls (NEL among them ends a line for some readers)
    LogEscape{0x2028, 0x2029, "\\u%04X"}, // line and paragraph separator: line ends for some viewers
};

} // namespace

std::vector<std::string> stringSplit(const std::string& text, char delimiter)
{
    std::vector<std::string> pieces;
    if (text.empty()) {
        return pieces;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(delimiter, start);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string join(const std::vector<std::string>& parts)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) {
            out += ',';
        }
        out += parts[i];
    }
    return out;
}

bool isNumber(const std::string& text)
{
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

std::int32_t truncateToInt32(float value)
{
    if (!std::isfinite(value)) {
        return 0;
    }
    const double clamped = std::clamp(static_cast<double>(value),
                                      static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                      static_cast<double>(std::numeric_limits<std::int32_t>::max()));
    return static_cast<std::int32_t>(clamped);
}

std::int32_t toInt32(const std::string& text)
{
    try {
        return std::stoi(text);
    } catch (const std::logic_error&) {
        throw std::runtime_error("stoi");
    }
}

std::int64_t toInt64(const std::string& text)
{
    try {
        return std::stoll(text);
    } catch (const std::logic_error&) {
        throw std::runtime_error("stoll");
    }
}

std::string toValidUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t invalid = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = validSequenceAt(text, i, invalid);
        if (length == 0) {
            appendUtf8(out, REPLACEMENT_CHARACTER);
            i += invalid;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

char32_t toValidCodePoint(char32_t c)
{
    return (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) ? REPLACEMENT_CHARACTER : c;
}

std::string toLogSafeText(std::string_view text)
{
    const std::string valid = toValidUtf8(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        // Most of every line is printable ASCII, which no row of the table holds.
        const auto byte = static_cast<unsigned char>(valid[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            out += valid[i++];
            continue;
        }
        std::size_t length = 1;
        while (i + length < valid.size() && !isCharacterStart(valid[i + length])) {
            ++length;
        }
        const std::string_view character(valid.data() + i, length);
        const char32_t c = codePointOf(character);
        const auto escape = std::find_if(LOG_ESCAPES.begin(), LOG_ESCAPES.end(),
                                         [c](const LogEscape& e) { return c >= e.first && c <= e.last; });
        if (escape != LOG_ESCAPES.end() && escape->form != nullptr) {
            appendEscaped(out, escape->form, static_cast<unsigned>(c));
        } else {
            out.append(character);
        }
        i += length;
    }
    return out;
}

std::string utf32toUtf8String(const std::u32string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c > 0x10FFFF) {
            throw std::range_error("wstring_convert::to_bytes");
        }
        // A lone surrogate has no UTF-8 form; the database would refuse it.
        appendUtf8(out, toValidCodePoint(c));
    }
    return out;
}

std::string utf32ToString(const std::u32string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        out += static_cast<char>(static_cast<unsigned char>(c & 0xFF));
    }
    return out;
}

std::string truncateUtf8(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes) {
        return std::string(text);
    }
    std::size_t end = maxBytes;
    // Step back over continuation bytes to the start of the cut character.
    while (end > 0 && !isCharacterStart(text[end])) {
        --end;
    }
    return std::string(text.substr(0, end));
}

std::size_t characterCount(std::string_view text)
{
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), isCharacterStart));
}

std::string truncateUtf8Characters(std::string_view text, std::size_t maxCharacters)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isCharacterStart(text[i]) && ++characters > maxCharacters) {
            return std::string(text.substr(0, i));
        }
    }
    return std::string(text);
}

std::string formatGeneral(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

} // namespace Velmora::Util
