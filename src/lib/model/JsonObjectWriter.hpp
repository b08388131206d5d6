#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>
#include <ostream>
#include <string>
#include <string_view>

#include "util/Util.hpp"

namespace Velmora::Model {

// Writes a record as the JSON object layout every record shares: "{" on its own
// line, the first member after two spaces, every further member after ", ",
// "}" last; each line ends with a newline, and the stream is flushed after
// the "}". The text goes straight into the stream's buffer: an answer writes
// thousands of members, and formatting each through the stream is most of
// what building it costs.
class JsonObjectWriter {
public:
    explicit JsonObjectWriter(std::ostream& out) : out_(out) { put("{\n"); }

    // Integers in decimal; flags as 0 or 1.
    template <std::integral I>
    JsonObjectWriter& member(std::string_view key, I value)
    {
        if constexpr (std::is_same_v<I, bool>) {
            return rawMember(key, value ? "1" : "0");
        } else {
            return rawMember(key, std::to_string(value));
        }
    }
    // Up to six significant digits, as a standard output stream writes by default.
    JsonObjectWriter& member(std::string_view key, double value);
    JsonObjectWriter& member(std::string_view key, float value) { return member(key, double{value}); }
    JsonObjectWriter& member(std::string_view key, std::string_view text);
    JsonObjectWriter& member(std::string_view key, const std::string& text) { return member(key, std::string_view(text)); }
    JsonObjectWriter& member(std::string_view key, const char* text) { return member(key, std::string_view(text)); }
    // Microseconds since the epoch, bare or in double quotes.
    JsonObjectWriter& member(std::string_view key, Util::TimePoint time, bool quoted);
    // A value that is already JSON (for example `null` or a prepared object).
    JsonObjectWriter& rawMember(std::string_view key, std::string_view json);

    // Writes "}" and returns the stream.
    std::ostream& end();

    // `text` as a JSON string literal, quotes included: double quote, backslash
    // and control characters below 0x20 escaped; all other bytes as they are.
    static std::string quote(std::string_view text);

private:
    void put(std::string_view text) { out_.rdbuf()->sputn(text.data(), static_cast<std::streamsize>(text.size())); }

    std::ostream& out_;
    bool first_ = true;
};

} // namespace Velmora::Model
