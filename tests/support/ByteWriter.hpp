#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace Velmora::TestSupport {

// Builds little-endian binary data the way the game's files store it.
class ByteWriter {
public:
    ByteWriter& int32(std::int32_t value);
    ByteWriter& uint16(std::uint16_t value);
    ByteWriter& float32(float value);
    ByteWriter& byte(std::uint8_t value);
    ByteWriter& bytes(std::string_view data);
    ByteWriter& zeros(std::size_t count);
    // An int32 byte count (the real length unless `storedLength` is given) and the bytes.
    ByteWriter& text(std::string_view value);
    ByteWriter& text(std::string_view value, std::int32_t storedLength);

    void reserve(std::size_t size) { data_.reserve(size); }
    const std::string& data() const { return data_; }
    std::string take() { return std::move(data_); }

private:
    template <typename T>
    ByteWriter& raw(T value);

    std::string data_;
};

// Writes `data` to `path`, creating its folders; throws on failure.
void writeBinaryFile(const std::filesystem::path& path, std::string_view data);

} // namespace Velmora::TestSupport
