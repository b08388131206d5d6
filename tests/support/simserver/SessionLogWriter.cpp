/*
 * Writes race-server session log lines into a folder logs/session below the game folder, in files
 * opened for appending. Every write goes through write, which holds the mutex and flushes.
 * startNewFile takes the same mutex, so a switch of file never falls in the middle of a write.
 */
#include "support/simserver/SessionLogWriter.hpp"

#include <chrono>
#include <stdexcept>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace Velmora::TestSupport {

namespace {

std::string defaultFileName()
{
    const auto now = std::chrono::system_clock::now();
    // The microseconds within the current second, padded to six digits, so that two files started
    // in the same second get different names.
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    // The date and time come from gmtime, so names are in UTC.
    return fmt::format("session-{:%Y%m%d-%H%M%S}-{:06}.log",
                       fmt::gmtime(std::chrono::system_clock::to_time_t(now)), micros);
}

} // namespace

SessionLogWriter::SessionLogWriter(const std::filesystem::path& gameFolder, std::string fileName)
    : folder_(gameFolder / "logs" / "session")
{
    // Does nothing when the folder already exists, and throws std::filesystem::filesystem_error
    // when it cannot be created.
    std::filesystem::create_directories(folder_);
    startNewFile(std::move(fileName));
}

void SessionLogWriter::startNewFile(std::string fileName)
{
    std::lock_guard lock(mutex_);
    out_.close();
    path_ = folder_ / (fileName.empty() ? defaultFileName() : fileName);
    // Append mode continues an existing file of the same name rather than truncating it; binary
    // mode writes "\n" as is.
    out_.open(path_, std::ios::out | std::ios::app | std::ios::binary);
    if (!out_) {
        throw std::runtime_error("Cannot create session log " + path_.string());
    }
}

void SessionLogWriter::line(std::string_view text)
{
    // The text and its line end go out in one locked write, so lines from other threads cannot
    // fall between them.
    write(std::string(text) + "\n");
}

void SessionLogWriter::partial(std::string_view text)
{
    write(text);
}

void SessionLogWriter::sectorTime(std::uint8_t carId, int split, std::int32_t timeMs)
{
    line(fmt::format("Car.onSplitCompleted {} {} {}", carId, split, timeMs));
}

void SessionLogWriter::tyreChange(std::uint8_t carId, const std::string& driverName, const std::string& compound)
{
    // The reader takes the car id from the line before the tyre line.
    line(fmt::format("Pit stop: car ({}) {} is changing tyres", carId, driverName));
    line(fmt::format("{} changed tyres to {}", driverName, compound));
}

void SessionLogWriter::write(std::string_view text)
{
    std::lock_guard lock(mutex_);
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    out_.flush();
}

} // namespace Velmora::TestSupport
