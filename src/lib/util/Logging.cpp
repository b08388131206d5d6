/*
 * Sets up the process-wide spdlog logger from configuration. It checks the target, maps the level
 * name, and either installs a file logger that writes through OwnRotatingFileSink or keeps the
 * console logger. Both get a pattern whose custom %* flag passes each message through
 * toLogSafeText. An unknown level falls back to info and is reported twice: on standard output
 * before the logger changes, and in the log afterwards. logFolder picks the folder from the
 * systemd variable, and utcMinuteStamp stamps the file name.
 */
#include "util/Logging.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <spdlog/pattern_formatter.h>
#include <spdlog/spdlog.h>

#include "util/OwnRotatingFileSink.hpp"
#include "util/Util.hpp"

namespace Velmora::Util {

namespace {

// %* is the message made safe by LogSafeMessage.
constexpr auto FILE_PATTERN = "[%Y-%m-%d %T %z] [thread-%t] [%l] %*";
// %^ and %$ bound the colour range, so only the level name is coloured.
constexpr auto CONSOLE_PATTERN = "[%Y-%m-%d %T %z] [thread-%t] %^[%l]%$ %*";

// The message as valid UTF-8 with its control characters escaped: texts from
// the race server or its files cannot break a record into forged lines.
class LogSafeMessage : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override
    {
        // The whole payload is escaped, so a message holding a newline stays one record, with a
        // literal \n in it.
        const std::string text = toLogSafeText(std::string_view(msg.payload.data(), msg.payload.size()));
        dest.append(text.data(), text.data() + text.size());
    }

    // The class holds no state, so a fresh instance is an exact copy.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LogSafeMessage>(); }
};

struct LevelName {
    std::string_view name;
    spdlog::level::level_enum level;
};

// The logging library's level names, with the short forms it also takes.
constexpr LevelName LEVEL_NAMES[] = {
    {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
    {"warning", spdlog::level::warn}, {"warn", spdlog::level::warn},  {"error", spdlog::level::err},
    {"err", spdlog::level::err},      {"critical", spdlog::level::critical}, {"off", spdlog::level::off},
};
constexpr auto FALLBACK_LEVEL = "info";

// The match is exact and case-sensitive: "INFO" or "Warn" is unknown and falls back to info.
std::optional<spdlog::level::level_enum> levelNamed(const std::string& name)
{
    for (const LevelName& known : LEVEL_NAMES) {
        if (known.name == name) {
            return known.level;
        }
    }
    return std::nullopt;
}

std::string unknownLevelMessage(const std::string& level)
{
    return "Unknown log level \"" + level +
           "\" in log.level: the valid levels are trace, debug, info, warning (or warn), error (or err), critical "
           "and off. Using \"" + FALLBACK_LEVEL + "\".";
}

std::unique_ptr<spdlog::formatter> makeLogFormatter(const std::string& pattern)
{
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    // The flag is registered before set_pattern parses the pattern, so that '*' there resolves to
    // LogSafeMessage.
    formatter->add_flag<LogSafeMessage>('*').set_pattern(pattern);
    return formatter;
}

// Made when missing, one level. A program started by hand in a folder it may
// not write must say where its logs can go instead.
void makeLogFolder(const std::filesystem::path& folder)
{
    std::error_code error;
    // The error_code overloads never throw: a missing folder just reads as false here.
    // create_directory makes one level only, so "a/b" with "a" missing fails.
    if (std::filesystem::is_directory(folder, error)) {
        return;
    }
    std::filesystem::create_directory(folder, error);
    if (error) {
        // The working directory is prefixed so the message names the full path that was tried.
        throw std::runtime_error("Cannot create the log folder " + (std::filesystem::current_path() / folder).string() +
                                 ": " + error.message() + ". Name a folder this program may write in " +
                                 LOGS_DIRECTORY_VARIABLE + ", or log to standard output with log.target = \"console\"");
    }
}

void setupFileLogging(const std::string& level, const std::string& name, const LogFileLimits& limits,
                      const std::filesystem::path& folder)
{
    makeLogFolder(folder);
    const std::string stamp = utcMinuteStamp(std::chrono::system_clock::now());
    // The name has minute precision: two starts within the same minute get the same file, and the
    // second appends to it.
    const std::filesystem::path path = std::filesystem::current_path() / folder / (name + "-" + stamp + ".log");

    auto logger = std::make_shared<spdlog::logger>("file", std::make_shared<OwnRotatingFileSink>(path, limits));
    spdlog::initialize_logger(logger);
    // The file logger becomes the default, so the free spdlog::info and similar calls write to the
    // file from here on.
    spdlog::set_default_logger(logger);
    spdlog::flush_every(std::chrono::seconds(3));
    std::cout << "Logging to file: " << path.string() << " \nLog level: " << level << "\n" << std::flush;
    // This applies to every registered logger, the new file logger included.
    spdlog::set_formatter(makeLogFormatter(FILE_PATTERN));
}

} // namespace

std::filesystem::path logFolder(const char* logsDirectory)
{
    // Only the text before the first ':' counts. For example, "/a:/b" gives "/a", while null, ""
    // and ":/b" all give DEFAULT_LOG_FOLDER.
    const std::string_view named = logsDirectory != nullptr ? logsDirectory : "";
    const std::string_view first = named.substr(0, named.find(':'));
    return first.empty() ? std::filesystem::path(DEFAULT_LOG_FOLDER) : std::filesystem::path(first);
}

void setupLogging(const std::string& target, const std::string& level, const std::string& name,
                  const LogFileLimits& limits, const std::filesystem::path& folder)
{
    // The target is checked first, so a bad target throws before the logger is touched.
    if (target != "file" && target != "console") {
        throw std::runtime_error("Wrong log target: \"" + target +
                                 "\". Allowed are \"console\" or \"file\". Shutting down...");
    }
    // A misspelt level must not silence the log: the operator would see nothing at all.
    const std::optional<spdlog::level::level_enum> known = levelNamed(level);
    // A valid name is kept as written ("warn" stays "warn") for the messages printed below.
    const std::string used = known ? level : FALLBACK_LEVEL;
    if (!known) {
        std::cout << unknownLevelMessage(level) << std::endl;
    }
    if (target == "file") {
        setupFileLogging(used, name, limits, folder);
    } else {
        spdlog::set_formatter(makeLogFormatter(CONSOLE_PATTERN));
    }
    // The info fallback matches FALLBACK_LEVEL, so the level set and the level printed agree.
    spdlog::set_level(known.value_or(spdlog::level::info));
    if (!known) {
        // This runs after set_level and after the new logger is in place, so the warning reaches
        // the file at the info level.
        spdlog::warn("{}", unknownLevelMessage(level));
    }
    spdlog::info("Log level: {}", used);
}

std::string utcMinuteStamp(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    // The %F-%H-%M stamp is 16 characters with a four-digit year, well within the 32-byte buffer.
    std::strftime(text, sizeof text, "%F-%H-%M", &utc);
    return text;
}

} // namespace Velmora::Util
