/*
 * Writes the optional raw packet log. startPacketLogging closes any open log, stamps a start time
 * and builds the file name from the prefix and that time's UTC minute. It then opens the file and
 * writes the header. Each appendPacketRecord then writes one record, timed in whole milliseconds
 * since that start, and flushes it. Writing needs both packetLogOpen and a non-null packetStream.
 * Every integer goes through writeUint64, so the file layout is the same on any host.
 */
#include "ac/PacketLogging.hpp"

#include <cstdio>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "util/Logging.hpp"

namespace Velmora::AC {

namespace {

std::int64_t wholeMilliseconds(std::chrono::nanoseconds duration)
{
    // Integer division of nanoseconds: cut toward zero, as duration_cast does.
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

} // namespace

PacketLogging::PacketLogging(std::optional<std::filesystem::path> folder)
    : packetFolder(std::move(folder))
{
}

PacketLogging::TimePoint PacketLogging::packetLogNow() const
{
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(Clock::now());
}

void PacketLogging::startPacketLogging(const std::string& prefix)
{
    closePacketLog();
    if (!packetFolder) {
        return;
    }

    // The log is marked open before the file is opened, so a failed open leaves it open with a
    // null stream; appendPacketRecord then drops records until the next start.
    packetLogStart = packetLogNow();
    packetLogOpen = true;

    const std::filesystem::path directory = std::filesystem::current_path() / *packetFolder;
    if (!std::filesystem::is_directory(directory)) {
        std::filesystem::create_directories(directory);
    }
    const std::string minute = Util::utcMinuteStamp(std::chrono::time_point_cast<Clock::duration>(packetLogStart));
    packetLogFile = directory / (prefix + "-" + minute + ".packets");
    spdlog::info("Starting packet logging to file {}", packetLogFile.string());

    try {
        packetStream = Util::openOwnLogFile(packetLogFile);
    } catch (const std::runtime_error& e) {
        spdlog::warn("Cannot start packet logging: {}", e.what());
        return;
    }
    // The header is flushed at once, so it reaches the file even when no record follows.
    writeInt64(wholeMilliseconds(packetLogStart.time_since_epoch()));
    // The string literal's terminating null supplies the single 0 byte.
    writeBytes("", 1);
    std::fflush(packetStream.get());
}

void PacketLogging::appendPacketRecord(const std::uint8_t* data, std::size_t size)
{
    if (!packetLogOpen || !packetStream) {
        return;
    }
    // A packet 2,400,999 ns after the start is written as 2, since wholeMilliseconds truncates.
    writeInt64(wholeMilliseconds(packetLogNow() - packetLogStart));
    writeUint64(size);
    writeBytes(data, size);
    writeBytes("", 1);
    std::fflush(packetStream.get());
}

void PacketLogging::appendPacketRecord(std::string_view payload)
{
    appendPacketRecord(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
}

void PacketLogging::closePacketLog()
{
    if (!packetLogOpen) {
        return;
    }
    packetLogOpen = false;
    // Resetting the owned file closes it; with packetLogOpen false, later appends return at once.
    packetStream.reset();
}

void PacketLogging::writeInt64(std::int64_t value)
{
    writeUint64(static_cast<std::uint64_t>(value));
}

void PacketLogging::writeUint64(std::uint64_t value)
{
    // Byte by byte, so the file is little-endian whatever the host is.
    char bytes[8];
    for (int i = 0; i < 8; ++i) {
        // For example, 0x0102 gives the bytes 02 01 00 00 00 00 00 00.
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    writeBytes(bytes, sizeof bytes);
}

void PacketLogging::writeBytes(const void* data, std::size_t size)
{
    // A record that cannot be written is lost, as the race server's traffic goes on.
    if (size > 0) {
        std::fwrite(data, 1, size, packetStream.get());
    }
}

} // namespace Velmora::AC
