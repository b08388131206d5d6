#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Velmora::Util {

// Every time the system stores: the system clock in whole microseconds.
using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// A track, layout, car or livery name that would not be one plain path component.
class UnsafePathError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// --- content and cache paths -------------------------------------------------

std::filesystem::path getContentFromServerContentOrGameContent(const std::filesystem::path& relative);
// Whether `relative` is a regular file in the server's content folder or in
// that of a full game installation one level up. Unlike the lookup above it
// logs nothing: for a check that is repeated.
bool contentExists(const std::filesystem::path& relative);

std::filesystem::path constructServerConfigPath();
std::filesystem::path constructTrackPitLanePath(const std::string& track, const std::string& config);
std::filesystem::path constructTrackFastLanePath(const std::string& track, const std::string& config);
std::filesystem::path constructTrackConfigPath(const std::string& track, const std::string& config);
std::filesystem::path constructCachePitBoundaryPath(const std::string& track, const std::string& config);
std::filesystem::path constructCacheTrackMapSVG(const std::string& track, const std::string& config);
std::filesystem::path constructCacheTrackPreviewPath(const std::string& track, const std::string& config);
std::filesystem::path constructCacheCarBadgePath(const std::string& car);
// The content lookup of cars/<car>/skins/<livery>/preview.<extension>.
std::filesystem::path constructCarLiveryPreviewPathWithExtension(const std::string& car, const std::string& livery,
                                                                 const std::string& extension);

// Copies into the cache, never replacing a file that is there. Never throws for
// a file-system failure: it warns and tries up to three times.
void cacheFileForHTTPProcess(const std::filesystem::path& source, const std::filesystem::path& destination);
// Copy a layout's outline preview and a car's badge from the content folders
// into the cache; a name that is not one plain folder name is warned about
// and nothing is copied.
void cacheTrackPreviewFile(const std::string& track, const std::string& config);
void cacheCarBadgeFile(const std::string& car);

// True when `name` is one plain path component: not ".", "..", and without
// '/', '\\' or NUL. The empty name passes only when `allowEmpty`.
bool isPlainPathComponent(std::string_view name, bool allowEmpty = false);
// Throws UnsafePathError naming `what` unless isPlainPathComponent(name, allowEmpty).
void requirePlainPathComponent(std::string_view what, std::string_view name, bool allowEmpty = false);

// True when `path` is a regular file (following links); false on any error.
bool isRegularFile(const std::filesystem::path& path);

// Makes sure `folder` (the value of configuration key `key`) exists and a file
// can be written into it, creating it (and its parents) when missing. Throws a
// std::runtime_error naming the key, the folder and the reason otherwise.
void requireWritableFolder(const std::filesystem::path& folder, std::string_view key);

// Writes `content` to a temporary file beside `path` and moves it into place,
// so a reader sees the old file or the whole new one. Throws on failure.
void writeFileAtomically(const std::filesystem::path& path, std::string_view content);

// --- text --------------------------------------------------------------------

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
// escaped as \n, \r, \xNN or \u00NN, so that one log record is one line
// whatever a driver name or a file holds.
std::string toLogSafeText(std::string_view text);

std::string utf32toUtf8String(const std::u32string& text);
std::string utf32ToString(const std::u32string& text);

// Cuts `text` to at most `maxBytes` bytes without splitting a UTF-8 character.
std::string truncateUtf8(std::string_view text, std::size_t maxBytes);

// A number in general notation with six significant digits (printf's %g).
std::string formatGeneral(double value);

// --- time --------------------------------------------------------------------

TimePoint currentSqlTimestamp();
// "YYYY-MM-DD HH:MM:SS.ffffff" in UTC, the form times are exchanged with the database.
std::string formatSqlTimestamp(TimePoint time);
// Reads that form back (the fraction may be shorter or absent); empty when it does not parse.
std::optional<TimePoint> parseSqlTimestamp(std::string_view text);

} // namespace Velmora::Util
