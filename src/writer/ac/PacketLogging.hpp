#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/OwnLogFile.hpp"

namespace Velmora::AC {

// Optional raw log of what a fetcher received, for looking at the race
// server's traffic after the fact. Files go to <folder>/<prefix>-<UTC
// minute>.packets (a relative folder is taken from the working directory;
// the writer gives "packets" in its log folder). Layout, little-endian:
//   header: int64 start time in ms since the epoch, one 0 byte;
//   record: int64 ms since the start, uint64 payload length n, n bytes, one 0 byte.
// A start within the minute of an earlier one (a restart of the writer or of
// the race server) appends to that file: its header, then its records. The
// file is opened as the log files are (Util::openOwnLogFile): never through
// a link, and never emptied.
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

    // Closes an open log and starts a new one (none without a folder). A file that cannot be opened,
    // or is not the program's own, is logged as a warning and the records are lost until the next
    // start; only a failure to create the folder throws (std::filesystem::filesystem_error).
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

    // None while no file could be opened.
    Util::OwnedFile packetStream;
    bool packetLogOpen = false;
    TimePoint packetLogStart{};
    // None: no packet log.
    std::optional<std::filesystem::path> packetFolder;

private:
    void writeInt64(std::int64_t value);
    void writeUint64(std::uint64_t value);
    void writeBytes(const void* data, std::size_t size);

    std::filesystem::path packetLogFile;
};

} // namespace Velmora::AC
