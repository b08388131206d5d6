#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

#include "model/JsonObjectWriter.hpp"
#include "util/Util.hpp"

namespace Velmora::HTTP {

// One JSON object on one line, as the best-lap and driver answers write it:
// "{" and two spaces, then "key":value members separated by ", ", then "}".
// Integers in decimal, flags as 1 or 0, floating values in general notation
// with six significant digits, texts with the JSON escapes.
class InlineJsonObject {
public:
    template <std::integral I>
    InlineJsonObject& member(std::string_view key, I value)
    {
        if constexpr (std::is_same_v<I, bool>) {
            return rawMember(key, value ? "1" : "0");
        } else {
            return rawMember(key, std::to_string(value));
        }
    }
    InlineJsonObject& member(std::string_view key, double value) { return rawMember(key, Util::formatGeneral(value)); }
    InlineJsonObject& member(std::string_view key, float value) { return member(key, double{value}); }
    // `spacing` goes between the colon and the quoted text.
    InlineJsonObject& member(std::string_view key, std::string_view text, std::string_view spacing = "")
    {
        return rawMember(key, std::string(spacing) + Model::JsonObjectWriter::quote(text));
    }
    // A value that is JSON already (an array, an object).
    InlineJsonObject& rawMember(std::string_view key, std::string_view json)
    {
        text_.append(first_ ? "" : ", ").append("\"").append(key).append("\":").append(json);
        first_ = false;
        return *this;
    }

    std::string str() const { return text_ + "}"; }

private:
    std::string text_ = "{  ";
    bool first_ = true;
};

// "[" followed by `toJson(element)` of each element joined by "," and "]".
template <typename Range, typename ToJson>
std::string inlineJsonArray(const Range& elements, ToJson toJson)
{
    std::string array = "[";
    bool first = true;
    for (const auto& element : elements) {
        array.append(first ? "" : ",").append(toJson(element));
        first = false;
    }
    return array + "]";
}

} // namespace Velmora::HTTP
