#include "util/Logging.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

namespace Velmora::Util {

namespace {

constexpr auto FILE_PATTERN = "[%Y-%m-%d %T %z] [thread-%t] [%l] %v";
constexpr auto CONSOLE_PATTERN = "[%Y-%m-%d %T %z] [thread-%t] %^[%l]%$ %v";

void setupFileLogging(const std::string& level, const std::string& name)
{
    const std::filesystem::path folder = "logs";
    if (!std::filesystem::is_directory(folder)) {
        std::filesystem::create_directory(folder);
    }
    const std::string stamp = utcMinuteStamp(std::chrono::system_clock::now());
    const std::filesystem::path path = std::filesystem::current_path() / folder / (name + "-" + stamp + ".log");

    auto logger = spdlog::basic_logger_mt("file", path.string(), false);
    spdlog::set_default_logger(logger);
    spdlog::flush_every(std::chrono::seconds(3));
    std::cout << "Logging to file: " << path.string() << " \nLog level: " << level << "\n" << std::flush;
    spdlog::set_pattern(FILE_PATTERN);
}

} // namespace

void setupLogging(const std::string& target, const std::string& level, const std::string& name)
{
    if (target == "file") {
        setupFileLogging(level, name);
    } else if (target == "console") {
        spdlog::set_pattern(CONSOLE_PATTERN);
    } else {
        throw std::runtime_error("Wrong log target: \"" + target +
                                 "\". Allowed are \"console\" or \"file\". Shutting down...");
    }
    spdlog::set_level(spdlog::level::from_str(level));
    spdlog::info("Log level: {}", level);
}

std::string utcMinuteStamp(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%F-%H-%M", &utc);
    return text;
}

} // namespace Velmora::Util
