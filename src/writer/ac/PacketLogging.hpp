#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace Velmora::AC {

// Optional raw log of what a fetcher received, for looking at the race
// server's traffic after the fact. Files go to <folder>/<prefix>-<UTC
// minute>.packets (a relative folder is taken from the working directory;
// the writer gives "packets" in its log folder). Layout, little-endian:
//   header: int64 start time in ms since the epoch, one 0 byte;
//   record: int64 ms since the start, uint64 payload length n, n bytes, one 0 byte.
// Each fetcher has its own base, so no two threads share the stream.
class PacketLogging {
public:
    using Clock = std::chrono::system_clock;
    using TimePoint = std::chrono::time_point<Clock, std::chrono::nanoseconds>;

    // No log without a folder.
    explicit PacketLogging(std::optional<std::filesystem::path> folder);
    virtual ~PacketLogging() = default;
    PacketLogging(const PacketLogging&) = delete;
    PacketLogging& operator=(const PacketLogging&) = delete;

    // Closes an open log and starts a new file (none without a folder). A file that cannot be created
    // leaves the stream failed and later records are lost; only a failure to
    // create the folder throws (std::filesystem::filesystem_error).
    void startPacketLogging(const std::string& prefix);
    // Appends one record and flushes; does nothing while no log is open.
    void appendPacketRecord(const std::uint8_t* data, std::size_t size);
    void appendPacketRecord(std::string_view payload);
    // Flushes and closes the open log, if any.
    void closePacketLog();

    bool isPacketLogOpen() const { return packetLogOpen; }
    bool isPacketLoggingEnabled() const { return packetFolder.has_value(); }
    const std::filesystem::path& packetLogPath() const { return packetLogFile; }

protected:
    // The clock behind the start time and the record times.
    virtual TimePoint packetLogNow() const;

    std::ofstream packetStream;
    bool packetLogOpen = false;
    TimePoint packetLogStart{};
    // None: no packet log.
    std::optional<std::filesystem::path> packetFolder;

private:
    void writeInt64(std::int64_t value);
    void writeUint64(std::uint64_t value);

    std::filesystem::path packetLogFile;
};

} // namespace Velmora::AC
