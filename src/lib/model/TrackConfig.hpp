#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "model/ModelBase.hpp"

namespace Velmora::Util
{
class ContentRoots;
}

namespace Velmora::Model {

// One layout of one track (`track_config` row), known by the track's and the
// layout's folder names (the layout empty for a track without layouts).
class TrackConfig : public ModelBase {
public:
    TrackConfig() = default;
    // The layout with that id before it is read: empty texts, length 0.
    explicit TrackConfig(std::int64_t track_config_id) : track_config_id(track_config_id) {}
    TrackConfig(std::int64_t track_config_id, std::string track_name, std::string config_name,
                std::string display_name, std::string country, std::string city, std::int32_t length);
    ~TrackConfig() override = default;
    TrackConfig(const TrackConfig&) = default;
    TrackConfig(TrackConfig&&) = default;
    TrackConfig& operator=(const TrackConfig&) = default;
    TrackConfig& operator=(TrackConfig&&) = default;

    // A new layout whose track and layout names are stored already takes that
    // row's id and writes nothing (two writers store one row).
    void save(DB::Connection& connection) override;
    void refresh(DB::Connection& connection) override;
    std::ostream& write(std::ostream& out) const override;

    // The part after the last '/' of a track name as the race server reports it
    // (the name itself when it has none); `warn` logs the reduction.
    static std::string getBaseName(const std::string& trackName, bool warn);
    // An unsaved record built from the layout's ui_track.json (looked up below
    // `roots`). A "length" that is no text, or a text without a number that
    // fits, counts as missing: length 0 with one warning.
    static TrackConfig parseFromConfig(const Util::ContentRoots& roots, const std::string& trackName,
                                       const std::string& configName);
    // The stored layout, brought up to date from ui_track.json (and saved when
    // anything changed); empty when unknown.
    static std::optional<TrackConfig> fromTrackAndConfigName(DB::Connection& connection,
                                                             const Util::ContentRoots& roots,
                                                             const std::string& trackName,
                                                             const std::string& configName);

    // The web server's list of every layout, by display name; database errors reach the caller.
    static std::vector<TrackConfig> getAll(DB::Connection& connection);

    std::int64_t track_config_id = 0;
    std::string track_name;
    std::string config_name;
    std::string display_name;
    std::string country;
    std::string city;
    std::int32_t length = 0; // metres
};

} // namespace Velmora::Model
