/*
 * Builds a result object member by member into one text: every member goes through rawMember,
 * which puts the separator for the object's spacing in front; the typed members only format the
 * value.
 */
#include "results/ResultJson.hpp"

#include "model/JsonObjectWriter.hpp"
#include "results/GapEncoding.hpp"
#include "util/Util.hpp"

namespace Velmora::HTTP {

ResultObject& ResultObject::rawMember(std::string_view key, std::string_view json)
{
    if (first_) {
        // SPACED puts two spaces before the first member and ", " between members; COMPACT puts
        // nothing before the first and a bare "," between.
        text_ += spacing_ == JsonSpacing::SPACED ? "  " : "";
    } else {
        text_ += spacing_ == JsonSpacing::SPACED ? ", " : ",";
    }
    first_ = false;
    text_ += '"';
    text_ += key;
    text_ += "\":";
    text_ += json;
    return *this;
}

ResultObject& ResultObject::integerMember(std::string_view key, std::int64_t value)
{
    return rawMember(key, std::to_string(value));
}

ResultObject& ResultObject::member(std::string_view key, double value)
{
    return rawMember(key, Util::formatGeneral(value));
}

ResultObject& ResultObject::member(std::string_view key, std::string_view text)
{
    return rawMember(key, Model::JsonObjectWriter::quote(text));
}

ResultObject& ResultObject::gapMember(std::string_view key, std::int64_t value)
{
    // A NONE value writes nothing, so the key is missing from the object rather than holding -1.
    return value == GapEncoding::NONE ? *this : member(key, value);
}

ResultObject& ResultObject::entrant(std::int64_t team_id, std::int64_t user_id)
{
    // Exactly one id is written: team_id whenever it is not -1, user_id otherwise.
    return team_id == -1 ? member("user_id", user_id) : member("team_id", team_id);
}

} // namespace Velmora::HTTP
