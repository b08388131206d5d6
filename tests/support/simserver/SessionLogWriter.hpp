#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

namespace Velmora::TestSupport {

// Writes a race-server session log under <game>/logs/session, one flushed
// write at a time, so a reader tailing the file sees each line as it lands.
class SessionLogWriter {
public:
    // Creates the folder when needed and a new file; `fileName` defaults to
    // "session-<UTC date-time>.log".
    explicit SessionLogWriter(const std::filesystem::path& gameFolder, std::string fileName = {});

    const std::filesystem::path& path() const { return path_; }

    // `text` and a line end.
    void line(std::string_view text);
    // `text` without a line end: the rest of the line arrives later.
    void partial(std::string_view text);
    // "Car.onSplitCompleted <car> <split> <ms>": split 0 and 1 carry the first
    // two sector times of the lap.
    void sectorTime(std::uint8_t carId, int split, std::int32_t timeMs);
    // Two lines: the car id in parentheses, then "<name> changed tyres to <compound>".
    void tyreChange(std::uint8_t carId, const std::string& driverName, const std::string& compound);
    // Continues in a new file of the same folder, as the server does when it restarts.
    void startNewFile(std::string fileName = {});

private:
    void write(std::string_view text);

    std::filesystem::path folder_;
    std::filesystem::path path_;
    std::ofstream out_;
    std::mutex mutex_;
};

} // namespace Velmora::TestSupport
