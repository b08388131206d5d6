#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Small text functions used across the programs.
namespace Velmora::Util {

std::vector<std::string> stringSplit(const std::string& text, char delimiter);
std::string join(const std::vector<std::string>& parts);
bool isNumber(const std::string& text);
// A signed decimal number at the start of `text`; std::runtime_error "stoi" /
// "stoll" when there is none or it does not fit.
std::int32_t toInt32(const std::string& text);
std::int64_t toInt64(const std::string& text);
// A float truncated toward zero like a cast, but defined for every input: 0
// when not finite, clamped to the signed 32-bit range.
std::int32_t truncateToInt32(float value);

// Texts from outside (datagrams, session-log lines, game files) are made valid
// before they are stored, sent or logged: the database refuses text that is
// not UTF-8, and so would a browser or an XML reader.
// `text` with each invalid sequence (a stray or missing continuation byte, an
// overlong form, a surrogate, a value above 10FFFF) replaced by U+FFFD, one per
// maximal invalid part; valid text comes back unchanged.
std::string toValidUtf8(std::string_view text);
// A code point received as a number: surrogates and values above 10FFFF, which
// have no UTF-8 form, become U+FFFD.
char32_t toValidCodePoint(char32_t c);
// `text` made valid UTF-8 with its control characters (C0 but tab, DEL, C1)
// and the line and paragraph separators (U+2028, U+2029) escaped as \n, \r,
// \xNN or \uNNNN, so that one log record is one line whatever a driver name
// or a file holds.
std::string toLogSafeText(std::string_view text);

std::string utf32toUtf8String(const std::u32string& text);
std::string utf32ToString(const std::u32string& text);

// Cuts `text` to at most `maxBytes` bytes without splitting a UTF-8 character:
// for limits in bytes (packets, file names).
std::string truncateUtf8(std::string_view text, std::size_t maxBytes);
// The number of characters (code points) of the UTF-8 `text`, as a utf8mb4
// column counts them.
std::size_t characterCount(std::string_view text);
// Cuts `text` to its first `maxCharacters` characters (code points): what a
// utf8mb4 VARCHAR(maxCharacters) holds.
std::string truncateUtf8Characters(std::string_view text, std::size_t maxCharacters);

// A number in general notation with six significant digits (printf's %g).
std::string formatGeneral(double value);

} // namespace Velmora::Util
