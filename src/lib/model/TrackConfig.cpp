/*
 * Maps `track_config` rows to TrackConfig records and builds records from a layout's
 * ui_track.json. parseFromConfig reads length, country, city and name through GameDescription. For
 * each missing attribute it warns and substitutes 0, the not-available text or "track:config", and
 * it cuts the texts to their columns. fromTrackAndConfigName loads the stored row, compares it
 * with a fresh parse of the file, and saves only when one of the four file-derived fields changed.
 * save, refresh and write move the fields to the row, back from it, and out as JSON, and getAll
 * lists every row by display name.
 */
#include "model/TrackConfig.hpp"

#include <cmath>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "content/ContentPaths.hpp"
#include "model/GameDescription.hpp"
#include "model/JsonObjectWriter.hpp"
#include "model/Tables.hpp"
#include "util/Error.hpp"
#include "util/Message.hpp"
#include "util/Util.hpp"

namespace Velmora::Model {

namespace {

// Metres as "5793" (or "5793m"), kilometres as "5.793"; empty when the text
// holds no number that fits ("short", "", "99999999999").
std::optional<std::int32_t> parseLength(const std::string& text)
{
    try {
        // Without a '.', stoi reads leading digits, so "5793m" gives 5793. "short" throws
        // invalid_argument and "99999999999" throws out_of_range; both are logic_error, which the
        // catch turns into an empty result. With a '.', stof reads kilometres, so "5.793" gives
        // 5793 metres, and the cast truncates any fraction of a metre.
        if (text.find('.') == std::string::npos) {
            return std::stoi(text);
        }
        const float metres = std::stof(text) * 1000.0f;
        // A value with no 32-bit integer (infinite, NaN, too large) must not reach the cast.
        if (!(metres >= -2147483648.0f && metres < 2147483648.0f)) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(metres);
    } catch (const std::logic_error&) {
        return std::nullopt;
    }
}

// A length that does not convert counts as missing, as a JSON number does:
// real tracks write "short", and one word must not keep every session on
// the track from being recorded.
std::int32_t readLength(const GameDescription& description)
{
    const nlohmann::json& document = description.document;
    // A document that is no object, or a "length" that is no string (a JSON number included),
    // reaches the same missing case as an absent key.
    const auto found = document.is_object() ? document.find("length") : document.end();
    const std::optional<std::int32_t> length =
        found != document.end() && found->is_string() ? parseLength(found->get<std::string>()) : std::nullopt;
    if (!length) {
        // One warning per file, and the stored length becomes 0.
        Error::warnTrackMissingJsonConfigAttribute("length", description.path);
        return 0;
    }
    return *length;
}

std::string readText(const GameDescription& description, const std::string& attribute)
{
    // An absent text is replaced by GameDescription::NOT_AVAILABLE after one warning naming the
    // attribute.
    auto value = description.text(attribute);
    if (!value) {
        Error::warnTrackMissingJsonConfigAttribute(attribute, description.path);
        return GameDescription::NOT_AVAILABLE;
    }
    return *value;
}

TrackConfig fromRow(const DB::TableRow<track_config_t>& row)
{
    // The length column is narrowed to 32 bits by the cast.
    return TrackConfig(row.get<track_config_t_::track_config_id>(), row.get<track_config_t_::track_name>(),
                       row.get<track_config_t_::config_name>(), row.get<track_config_t_::display_name>(),
                       row.get<track_config_t_::country>(), row.get<track_config_t_::city>(),
                       static_cast<std::int32_t>(row.get<track_config_t_::length>()));
}

// Takes `fresh` into `stored` when they differ; true when it did.
template <typename V>
bool take(V& stored, const V& fresh)
{
    // Callers chain this as take(...) || changed, with take first, so every field is compared and
    // taken even after an earlier one changed.
    if (stored == fresh) {
        return false;
    }
    stored = fresh;
    return true;
}

} // namespace

TrackConfig::TrackConfig(std::int64_t track_config_id, std::string track_name, std::string config_name,
                         std::string display_name, std::string country, std::string city, std::int32_t length)
    : track_config_id(track_config_id), track_name(std::move(track_name)), config_name(std::move(config_name)),
      display_name(std::move(display_name)), country(std::move(country)), city(std::move(city)), length(length)
{
}

void TrackConfig::save(DB::Connection& connection)
{
    DB::Assignments<track_config_t> values;
    values.set<track_config_t_::track_name>(track_name)
        .set<track_config_t_::config_name>(config_name)
        .set<track_config_t_::display_name>(display_name)
        .set<track_config_t_::country>(country)
        .set<track_config_t_::city>(city)
        .set<track_config_t_::length>(length);
    saveRow(connection, track_config_id, values, Insert::OR_TAKE_STORED);
}

void TrackConfig::refresh(DB::Connection& connection)
{
    // A stored row replaces the whole record, id included; with no row the record is left
    // unchanged.
    const auto row = selectByKey<track_config_t>(connection, track_config_id);
    if (!row) {
        return;
    }
    *this = fromRow(*row);
}

std::ostream& TrackConfig::write(std::ostream& out) const
{
    return JsonObjectWriter(out)
        .member("track_config_id", track_config_id)
        .member("track_name", track_name)
        .member("config_name", config_name)
        .member("display_name", display_name)
        .member("country", country)
        .member("city", city)
        .member("length", length)
        .end();
}

std::string TrackConfig::getBaseName(const std::string& trackName, bool warn)
{
    // Only the last '/' counts, so "a/b/monza" gives "monza", and a name ending in '/' gives an
    // empty base name.
    const auto slash = trackName.rfind('/');
    if (slash == std::string::npos) {
        return trackName;
    }
    std::string baseName = trackName.substr(slash + 1);
    if (warn) {
        spdlog::warn("Track name {} contains '/'. Using only the base name {}", trackName, baseName);
    }
    return baseName;
}

TrackConfig TrackConfig::parseFromConfig(const Util::ContentRoots& roots, const std::string& trackName,
                                         const std::string& configName)
{
    const GameDescription description =
        GameDescription::read("track", "tracks/" + trackName + "/ui/" + configName + "/ui_track.json",
                              [&] { return Util::constructTrackConfigPath(roots, trackName, configName); });

    // Read in this order, so the warnings come in this order.
    const std::int32_t length = readLength(description);
    std::string country = readText(description, "country");
    std::string city = readText(description, "city");
    // A missing name costs two warnings and becomes "track:config", for example "monza:junior".
    auto displayName = description.text("name");
    if (!displayName) {
        Error::warnTrackMissingJsonConfigAttribute("name", description.path);
        spdlog::warn(Message::TRACK_NAME_AS_DISPLAY_NAME, trackName, configName, trackName, configName);
        displayName = trackName + ":" + configName;
    }
    // Texts of the game's files are cut to their columns where they enter.
    return TrackConfig(0, trackName, configName, DB::fitted<track_config_t_::display_name>(*displayName),
                       DB::fitted<track_config_t_::country>(country), DB::fitted<track_config_t_::city>(city),
                       length);
}

std::optional<TrackConfig> TrackConfig::fromTrackAndConfigName(DB::Connection& connection,
                                                               const Util::ContentRoots& roots,
                                                               const std::string& trackName,
                                                               const std::string& configName)
{
    const auto row = DB::Select<track_config_t>()
                         .where<track_config_t_::track_name>(trackName)
                         .where<track_config_t_::config_name>(configName)
                         .fetchFirst(connection);
    if (!row) {
        return std::nullopt;
    }
    TrackConfig stored = fromRow(*row);
    // The file is read again on each call; the stored id and the two folder names are kept, and
    // only the four file-derived fields can change.
    const TrackConfig fresh = parseFromConfig(roots, trackName, configName);
    bool changed = take(stored.display_name, fresh.display_name);
    changed = take(stored.country, fresh.country) || changed;
    changed = take(stored.city, fresh.city) || changed;
    changed = take(stored.length, fresh.length) || changed;
    if (changed) {
        // The save uses the stored row's id, so the update lands on that row.
        stored.save(connection);
    }
    return stored;
}

std::vector<TrackConfig> TrackConfig::getAll(DB::Connection& connection)
{
    // Each row of the ordered result becomes a record through fromRow.
    return recordsOf(DB::Select<track_config_t>().orderBy<track_config_t_::display_name>().fetchAll(connection),
                     fromRow);
}

} // namespace Velmora::Model
