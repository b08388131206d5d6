/*
 * Resolves game content and cache file paths from the configured game folder, copies and writes
 * files so that readers never see half a file, and supplies the text and time helpers declared in
 * the Util headers. Every track, layout, car and livery name passes requirePlainPathComponent
 * before it becomes part of a path, so a name holding a separator or ".." throws UnsafePathError
 * instead of leaving its folder. Content is looked up first in the server's own content folder,
 * then in the content folder one level above it. Cache files are written to a uniquely named
 * temporary file beside the target and then linked or renamed into place.
 */
#include "util/Util.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <system_error>

#include <date/date.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include "config/Config.hpp"

namespace fs = std::filesystem;

namespace Velmora::Util {

namespace {

// Both names are checked even though only the track goes into the returned folder, because callers
// append the layout afterwards. The layout may be empty, for a track that has a single layout.
fs::path trackFolder(const std::string& track, const std::string& config)
{
    requirePlainPathComponent("track", track);
    requirePlainPathComponent("track layout", config, true);
    return fs::path("tracks") / track;
}

std::string cacheName(const char* prefix, const std::string& track, const std::string& config, const char* extension)
{
    requirePlainPathComponent("track", track);
    requirePlainPathComponent("track layout", config, true);
    // For example, "pit_boundary_", "spa", "gp" and ".pb" give "pit_boundary_spa_gp.pb"; an empty
    // layout gives "pit_boundary_spa_.pb".
    return prefix + track + "_" + config + extension;
}

// A name beside `path` that no other writer (thread or process) picks at the same time.
fs::path temporarySibling(const fs::path& path)
{
    // The process id keeps processes apart and the atomic counter keeps threads within one process
    // apart. For example, "/cache/tracks/x.png" becomes "/cache/tracks/.x.png.tmp-<pid>-0", a
    // hidden name in the same folder, so that a link or rename stays on one file system.
    static std::atomic<unsigned> counter{0};
    return path.parent_path() /
           ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
}

// Encodes one code point in one to four bytes chosen by its range; for example U+00E9 becomes C3
// A9. Callers pass values no higher than 10FFFF.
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

// The length of the valid UTF-8 sequence that starts at `i`, or 0 when the
// bytes there are none; then `invalid` is the length of the maximal part to
// replace (at least 1), as Unicode's "maximal subpart" practice has it.
std::size_t validSequenceAt(std::string_view text, std::size_t i, std::size_t& invalid)
{
    // Any lead byte outside C2–F4 (a stray continuation byte, C0, C1 or F5–FF) is invalid on its
    // own and is replaced alone.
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
        // E0 needs a second byte of at least A0 (no overlong three-byte form), and ED needs at
        // most 9F (no surrogates). For example, E0 80 fails at the second byte with invalid = 1,
        // so E0 and then 80 each become one U+FFFD.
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
        // A sequence cut short by the end of the text, or by a byte out of range, is replaced as
        // far as it was valid. For example, E2 82 followed by 'A' gives invalid = 2: one U+FFFD
        // for both bytes, then 'A' is kept.
        if (i + k >= text.size() || byte(i + k) < low || byte(i + k) > high) {
            invalid = k;
            return 0;
        }
        // Only the second byte has a narrowed range; the third and fourth bytes may be any
        // continuation byte.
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

} // namespace

namespace {

fs::path gameFolder()
{
    fs::path game(Config::getAbsoluteGamePath());
    // The root folder "/" has no relative part and is kept as it is.
    if (!game.has_filename() && game.has_relative_path()) {
        game = game.parent_path(); // "/srv/server/": the parent is /srv, not /srv/server
    }
    return game;
}

} // namespace

// When the file is missing from <game>/content, the path under the parent folder's content is
// returned without checking that it exists, so callers may still get a path to no file. Each miss
// logs a warning.
fs::path getContentFromServerContentOrGameContent(const fs::path& relative)
{
    const fs::path game = gameFolder();
    fs::path candidate = game / "content" / relative;
    if (fs::status(candidate).type() == fs::file_type::regular) {
        return candidate;
    }
    spdlog::warn("Cannot find file in server content folder: {}", candidate.string());
    spdlog::info("Will look into main content folder assuming full AC installation");
    return game.parent_path() / "content" / relative;
}

// Checks the same two places as the lookup above, but logs nothing and reads any file system error
// as "not there".
bool contentExists(const fs::path& relative)
{
    const fs::path game = gameFolder();
    return isRegularFile(game / "content" / relative) || isRegularFile(game.parent_path() / "content" / relative);
}

fs::path constructServerConfigPath()
{
    // A trailing separator on the configured game path makes no difference when appending here.
    return fs::path(Config::getAbsoluteGamePath()) / "cfg" / "server_cfg.ini";
}

fs::path constructTrackPitLanePath(const std::string& track, const std::string& config)
{
    // An empty layout adds only a separator, so "spa" with layout "" gives
    // tracks/spa/ai/pit_lane.ai.
    return getContentFromServerContentOrGameContent(trackFolder(track, config) / config / "ai" / "pit_lane.ai");
}

fs::path constructTrackFastLanePath(const std::string& track, const std::string& config)
{
    return getContentFromServerContentOrGameContent(trackFolder(track, config) / config / "ai" / "fast_lane.ai");
}

fs::path constructTrackConfigPath(const std::string& track, const std::string& config)
{
    // Here the layout folder sits under ui: tracks/<track>/ui/<layout>/ui_track.json.
    return getContentFromServerContentOrGameContent(trackFolder(track, config) / "ui" / config / "ui_track.json");
}

fs::path constructCachePitBoundaryPath(const std::string& track, const std::string& config)
{
    const std::string name = cacheName("pit_boundary_", track, config, ".pb");
    return fs::path(Config::getAbsoluteCachePath()) / "tracks" / name;
}

fs::path constructCacheTrackMapSVG(const std::string& track, const std::string& config)
{
    const std::string name = cacheName("map_", track, config, ".svg");
    // Maps go to their own cache subfolder, while boundaries and previews share the tracks
    // subfolder.
    return fs::path(Config::getAbsoluteCachePath()) / "live-track-maps" / name;
}

fs::path constructCacheTrackPreviewPath(const std::string& track, const std::string& config)
{
    const std::string name = cacheName("preview_", track, config, ".png");
    return fs::path(Config::getAbsoluteCachePath()) / "tracks" / name;
}

fs::path constructCacheCarBadgePath(const std::string& car)
{
    requirePlainPathComponent("car", car);
    return fs::path(Config::getAbsoluteCachePath()) / "cars" / ("badge_" + car + ".png");
}

fs::path constructCarLiveryPreviewPathWithExtension(const std::string& car, const std::string& livery,
                                                    const std::string& extension)
{
    requirePlainPathComponent("car", car);
    requirePlainPathComponent("livery", livery);
    return getContentFromServerContentOrGameContent(fs::path("cars") / car / "skins" / livery /
                                                    ("preview." + extension));
}

// Makes up to three attempts. After the third failure it only logs and returns; it never throws. A
// destination that already exists is kept as it is, even if the source has changed since.
void cacheFileForHTTPProcess(const fs::path& source, const fs::path& destination)
{
    for (int attempt = 1; attempt <= 3; ++attempt) {
        fs::path temporary;
        try {
            fs::create_directories(destination.parent_path());
            if (fs::exists(destination)) {
                return;
            }
            // Copy beside the destination, then link it into place: the link fails
            // when another copier got there first, and no reader sees half a file.
            temporary = temporarySibling(destination);
            fs::copy_file(source, temporary);
            std::error_code linkError;
            fs::create_hard_link(temporary, destination, linkError);
            // The temporary copy is removed whether or not the link succeeded; after a success the
            // destination name still holds the data.
            fs::remove(temporary);
            if (linkError == std::errc::file_exists) {
                return;
            }
            if (linkError) {
                throw fs::filesystem_error("cannot move the copy into place", temporary, destination, linkError);
            }
            spdlog::info("{} file cached to {}", source.string(), destination.string());
            return;
        } catch (const fs::filesystem_error& e) {
            // The temporary name is empty until the copy step is reached, so only a copy this
            // attempt made is removed.
            if (!temporary.empty()) {
                std::error_code ignored;
                fs::remove(temporary, ignored);
            }
            // Two records rather than one with a line break: every line carries its time stamp.
            spdlog::warn("Cannot cache file (try {}): {}", attempt, source.string());
            spdlog::warn("{}", e.what());
        }
    }
}

void cacheTrackPreviewFile(const std::string& track, const std::string& config)
{
    fs::path source;
    fs::path destination;
    try {
        source = getContentFromServerContentOrGameContent(trackFolder(track, config) / "ui" / config / "outline.png");
        destination = constructCacheTrackPreviewPath(track, config);
    } catch (const UnsafePathError& e) {
        spdlog::warn("Track preview not cached: {}", e.what());
        return;
    }
    cacheFileForHTTPProcess(source, destination);
}

void cacheCarBadgeFile(const std::string& car)
{
    // The name is checked up front because both the source path and the cache path are built from
    // it.
    if (!isPlainPathComponent(car)) {
        spdlog::warn("Car badge not cached: car model '{}' is not a plain folder name", car);
        return;
    }
    const fs::path source = getContentFromServerContentOrGameContent(fs::path("cars") / car / "ui" / "badge.png");
    cacheFileForHTTPProcess(source, constructCacheCarBadgePath(car));
}

// For example, "spa" is plain, "a/b" and ".." are not, and "" is plain only when allowEmpty is
// set. Backslashes are refused on every platform.
bool isPlainPathComponent(std::string_view name, bool allowEmpty)
{
    if (name.empty()) {
        return allowEmpty;
    }
    if (name == "." || name == "..") {
        return false;
    }
    // The length 3 keeps the NUL in the set of refused characters; without it the set would end at
    // the NUL.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

void requirePlainPathComponent(std::string_view what, std::string_view name, bool allowEmpty)
{
    if (!isPlainPathComponent(name, allowEmpty)) {
        std::string printable;
        for (char c : name) {
            // A NUL is shown as \0 so the message can be printed; other characters are kept as
            // they are.
            printable += c == '\0' ? std::string("\\0") : std::string(1, c);
        }
        throw UnsafePathError("Refusing " + std::string(what) + " name '" + printable +
                              "': it must be one plain folder name");
    }
}

bool isRegularFile(const fs::path& path)
{
    std::error_code ignored;
    // The error code turns a missing file or a permission error into false instead of an
    // exception.
    return fs::is_regular_file(path, ignored);
}

// Meant for startup checks: every refusal is thrown as a std::runtime_error whose message names
// the configuration key and ends with the shutdown notice.
void requireWritableFolder(const fs::path& folder, std::string_view key)
{
    const auto refuse = [&](const std::string& reason) {
        return std::runtime_error("\"" + std::string(key) + "\" names the folder " + folder.string() +
                                  ", which cannot be used: " + reason + ". Shutting down...");
    };
    std::error_code error;
    if (fs::exists(folder, error) && !fs::is_directory(folder, error)) {
        throw refuse("it is not a folder");
    }
    // Creating a folder that already exists succeeds and clears the error left by the checks
    // above.
    fs::create_directories(folder, error);
    if (error) {
        throw refuse("it cannot be created (" + error.message() + ")");
    }
    // Permission bits say nothing for root or on a read-only mount: try a write.
    const fs::path probe = temporarySibling(folder / ".velmora-write-test");
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        out << "velmora";
        out.close();
        // Checking after close() catches both a file that could not be opened and a write or flush
        // that failed.
        if (!out) {
            fs::remove(probe, error);
            throw refuse("no file can be written into it");
        }
    }
    fs::remove(probe, error);
}

// Readers see either the old content or the whole new content, because the rename replaces the
// target in one step. On failure the temporary file is removed and the error is thrown.
void writeFileAtomically(const fs::path& path, std::string_view content)
{
    fs::create_directories(path.parent_path());
    const fs::path temporary = temporarySibling(path);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw std::runtime_error("Cannot write file: " + temporary.string());
        }
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw fs::filesystem_error("cannot move the file into place", temporary, path, error);
    }
}

// An empty text gives no pieces at all. Empty pieces between or after delimiters are kept: "a,,b"
// gives {"a", "", "b"}, and "a," gives {"a", ""}.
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

// Joins with a comma and escapes nothing: {"a", "b"} gives "a,b" and an empty list gives "".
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

// Accepts digits only, with no sign or blanks; an empty string counts as a number.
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
    // The clamp is done in double because every int32 value is exact there, while the float
    // nearest INT32_MAX is 2147483648, which would overflow the cast. For example, 3.9 gives 3,
    // -3.9 gives -3, and 3e9 gives 2147483647.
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
    // The reservation is only a guess: each replaced byte grows to three, so "a\xFFb" becomes five
    // bytes.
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
    // Escaping is done on the validated text, so a C2 byte here always starts a real two-byte
    // character.
    const std::string valid = toValidUtf8(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto c = static_cast<unsigned char>(valid[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += '\t'; // breaks no line, and our own messages indent with it
        } else if (c < 0x20 || c == 0x7F) {
            // For example, ESC becomes "\x1B" and DEL becomes "\x7F".
            appendEscaped(out, "\\x%02X", c);
        } else if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xA0) {
            // U+0080 to U+009F: the C1 controls (NEL among them ends a line for some readers).
            appendEscaped(out, "\\u%04X", static_cast<unsigned char>(valid[++i]));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string utf32toUtf8String(const std::u32string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c > 0x10FFFF) {
            // Values above 10FFFF throw, while surrogates are passed on to become U+FFFD below.
            throw std::range_error("wstring_convert::to_bytes");
        }
        // A lone surrogate has no UTF-8 form; the database would refuse it.
        appendUtf8(out, toValidCodePoint(c));
    }
    return out;
}

// Keeps only the low 8 bits of each code point: U+00E9 gives the byte E9, but U+4E2D gives 2D.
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
    // Step back over continuation bytes (10xxxxxx) to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return std::string(text.substr(0, end));
}

std::string formatGeneral(double value)
{
    // Sixty-four bytes are more than %g ever writes. For example, 1234567.0 gives "1.23457e+06"
    // and 0.5 gives "0.5".
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

TimePoint currentSqlTimestamp()
{
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

std::string formatSqlTimestamp(TimePoint time)
{
    // The date library prints the seconds with as many fractional digits as the microsecond
    // duration has, which is six.
    return date::format("%F %T", time);
}

std::optional<TimePoint> parseSqlTimestamp(std::string_view text)
{
    int year = 0;
    unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int consumed = 0;
    const std::string copy(text);
    if (std::sscanf(copy.c_str(), "%4d-%2u-%2u %2u:%2u:%2u%n", &year, &month, &day, &hour, &minute, &second,
                    &consumed) != 6) {
        return std::nullopt;
    }
    long micros = 0;
    std::size_t pos = static_cast<std::size_t>(consumed);
    // ".5" is scaled to 500000 microseconds, and digits past the sixth are dropped.
    if (pos < copy.size() && copy[pos] == '.') {
        int digits = 0;
        for (++pos; pos < copy.size() && copy[pos] >= '0' && copy[pos] <= '9'; ++pos, ++digits) {
            if (digits < 6) {
                micros = micros * 10 + (copy[pos] - '0');
            }
        }
        for (; digits < 6; ++digits) {
            micros *= 10;
        }
    }
    // Trailing text after the seconds or the fraction makes the parse fail.
    if (pos != copy.size()) {
        return std::nullopt;
    }
    const date::year_month_day ymd{date::year{year}, date::month{month}, date::day{day}};
    // ok() refuses impossible dates such as February 30, which the field widths alone let through.
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    return TimePoint{date::sys_days{ymd}} + std::chrono::hours{hour} + std::chrono::minutes{minute} +
           std::chrono::seconds{second} + std::chrono::microseconds{micros};
}

} // namespace Velmora::Util
