#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

// The hand-written JSON of the result answers. Each answer has its own fixed
// spacing, which the front end never depends on but clients may compare:
//
//     ResultObject(JsonSpacing::SPACED).member("car_id", 3).member("laps", 20).close()
//         gives {  "car_id":3, "laps":20}
//     ResultObject().member("car_id", 3).member("laps", 20).close()
//         gives {"car_id":3,"laps":20}
//     resultList(entries, JsonSpacing::SPACED, toJson)   gives [ {...},{...}]
//     resultList(entries, JsonSpacing::COMPACT, toJson)  gives [{...},{...}]
namespace Velmora::HTTP {

enum class JsonSpacing { COMPACT, SPACED };

class ResultObject {
public:
    explicit ResultObject(JsonSpacing spacing = JsonSpacing::COMPACT) : spacing_(spacing) {}

    template <std::integral I>
    ResultObject& member(std::string_view key, I value)
    {
        return integerMember(key, static_cast<std::int64_t>(value));
    }
    // General notation with six significant digits.
    ResultObject& member(std::string_view key, double value);
    // A JSON string with the escapes the standard requires.
    ResultObject& member(std::string_view key, std::string_view text);
    // A gap, an interval or an average gap: left out when it is GapEncoding::NONE.
    ResultObject& gapMember(std::string_view key, std::int64_t value);
    // Who the entry is: "user_id" in a driver result (team id -1), else "team_id".
    ResultObject& entrant(std::int64_t team_id, std::int64_t user_id);
    // A value that is JSON already (a list, an object).
    ResultObject& rawMember(std::string_view key, std::string_view json);

    // The object's text with its closing brace.
    std::string close() { return text_ + "}"; }

private:
    ResultObject& integerMember(std::string_view key, std::int64_t value);

    JsonSpacing spacing_;
    std::string text_ = "{";
    bool first_ = true;
};

// "[", the elements' JSON joined by "," (with one blank before the first
// when SPACED), "]"; "[]" for none.
template <typename Range, typename ToJson>
std::string resultList(const Range& elements, JsonSpacing spacing, ToJson toJson)
{
    std::string list = "[";
    bool first = true;
    for (const auto& element : elements) {
        list += first ? (spacing == JsonSpacing::SPACED ? " " : "") : ",";
        list += toJson(element);
        first = false;
    }
    return list + "]";
}

} // namespace Velmora::HTTP
