#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "model/ModelBase.hpp"

namespace Velmora::Model {

// An event (`event` row): one race server under one name on one track layout,
// as a team event or not. Built field by field.
class Event : public ModelBase {
public:
    Event() = default;
    // The event with that id before it is read: no layout, empty texts, the
    // flags off and the three durations -1 ("none set").
    explicit Event(std::int64_t event_id);
    ~Event() override = default;
    Event(const Event&) = default;
    Event(Event&&) = default;
    Event& operator=(const Event&) = default;
    Event& operator=(Event&&) = default;

    // A new event whose name, layout and team flag are stored already takes
    // that row's id and writes nothing (two writers store one row).
    void save(DB::Connection& connection) override;
    void refresh(DB::Connection& connection) override;
    std::ostream& write(std::ostream& out) const override;

    // The stored event with that name, layout and team flag (the first row the
    // server delivers); empty when there is none.
    static std::optional<Event> fromNameAndTrackConfigAndTeam(DB::Connection& connection, const std::string& name,
                                                              std::int64_t track_config_id, bool team_event);

    // --- the web server's queries: database errors reach the caller ----------
    // Every event but id 0, the highest id first.
    static std::vector<Event> getAll(DB::Connection& connection);
    // The events whose latest session (the highest session_id) is stored
    // unfinished, the highest event id first. Reads only: a session that has
    // gone quiet keeps its event listed until a session query closes it.
    static std::vector<Event> getLiveEvents(DB::Connection& connection);
    // The event of that session, as read by the two records' refresh: for an
    // unknown session the event of id 0, for a missing event row the bare
    // event of that id (Event(id)), so team_event is false either way.
    static Event fromSessionId(DB::Connection& connection, std::int64_t session_id);

    std::int64_t event_id = 0;
    std::int64_t track_config_id = 0;
    std::string server_name;
    std::string name;
    bool team_event = false;
    bool active = false;
    bool livery_preview = false;
    bool use_number = false;
    // The race server's own values and units; -1 where it sets none.
    std::int32_t practice_duration = 0;
    std::int32_t quali_duration = 0;
    std::int32_t race_duration = 0;
    bool race_duration_type = false; // true: race_duration counts laps
    std::int32_t race_wait_time = 0;
    std::int32_t race_extra_laps = 0;
    std::int32_t reverse_grid_positions = 0;
};

} // namespace Velmora::Model
