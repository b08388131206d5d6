#include "ac/PacketLogging.hpp"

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

    packetLogStart = packetLogNow();
    packetLogOpen = true;

    const std::filesystem::path directory = std::filesystem::current_path() / *packetFolder;
    if (!std::filesystem::is_directory(directory)) {
        std::filesystem::create_directories(directory);
    }
    const std::string minute = Util::utcMinuteStamp(std::chrono::time_point_cast<Clock::duration>(packetLogStart));
    packetLogFile = directory / (prefix + "-" + minute + ".packets");
    spdlog::info("Starting packet logging to file {}", packetLogFile.string());

    packetStream.open(packetLogFile, std::ios::binary | std::ios::out | std::ios::trunc);
    writeInt64(wholeMilliseconds(packetLogStart.time_since_epoch()));
    packetStream.put('\0');
    packetStream.flush();
}

void PacketLogging::appendPacketRecord(const std::uint8_t* data, std::size_t size)
{
    if (!packetLogOpen) {
        return;
    }
    writeInt64(wholeMilliseconds(packetLogNow() - packetLogStart));
    writeUint64(size);
    packetStream.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    packetStream.put('\0');
    packetStream.flush();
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
    if (packetStream.is_open()) {
        packetStream.flush();
        packetStream.close();
    }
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
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    packetStream.write(bytes, sizeof bytes);
}

} // namespace Velmora::AC
