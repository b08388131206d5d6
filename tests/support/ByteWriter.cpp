/*
 * Appends values to an internal string in host byte order, each method returning the writer so
 * calls chain; writeBinaryFile puts the finished bytes on disk.
 */
#include "support/ByteWriter.hpp"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace Velmora::TestSupport {

template <typename T>
ByteWriter& ByteWriter::raw(T value)
{
    char buffer[sizeof(T)];
    std::memcpy(buffer, &value, sizeof(T)); // the test machine is little-endian, like the files
    data_.append(buffer, sizeof(T));
    return *this;
}

ByteWriter& ByteWriter::int32(std::int32_t value)
{
    return raw(value);
}

ByteWriter& ByteWriter::uint16(std::uint16_t value)
{
    return raw(value);
}

ByteWriter& ByteWriter::float32(float value)
{
    return raw(value);
}

ByteWriter& ByteWriter::byte(std::uint8_t value)
{
    return raw(value);
}

ByteWriter& ByteWriter::bytes(std::string_view data)
{
    data_.append(data);
    return *this;
}

ByteWriter& ByteWriter::zeros(std::size_t count)
{
    data_.append(count, '\0');
    return *this;
}

ByteWriter& ByteWriter::text(std::string_view value)
{
    // The size is narrowed to int32 for the length prefix written ahead of the bytes.
    return text(value, static_cast<std::int32_t>(value.size()));
}

ByteWriter& ByteWriter::text(std::string_view value, std::int32_t storedLength)
{
    int32(storedLength);
    return bytes(value);
}

void writeBinaryFile(const std::filesystem::path& path, std::string_view data)
{
    // A bare file name has no parent path, so create_directories is skipped for it.
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Closing before the check makes a failed flush set the stream's fail state too, so a short
    // write raises here instead of going unnoticed when the stream is destroyed.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

} // namespace Velmora::TestSupport
