#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "model/ModelBase.hpp"
#include "util/Util.hpp"

namespace Velmora::Model {

// One practice, qualifying or race session of an event, as the race server announced it.
class Session : public ModelBase {
public:
    enum SESSION_TYPE : std::int32_t {
        PRACTICE = 0,
        QUALIFYING = 1,
        RACE = 2,
    };
    // An integer becomes a session type only through SESSION_TYPE_MAP.at(), so
    // anything outside 0 to 2 is an std::out_of_range error.
    static constexpr std::array<SESSION_TYPE, 3> SESSION_TYPE_MAP{PRACTICE, QUALIFYING, RACE};
    static constexpr std::array<std::string_view, 3> SESSION_STR_MAP{"Practice", "Qualifying", "Race"};

    // A session that has gone this long without activity is taken as ended
    // when the web server reads it (the writer refreshes last_activity about
    // every 30 s while the session runs).
    static constexpr std::chrono::microseconds STALE_AFTER{60'000'000};

    Session() = default;
    // The session with that id before it is read: no event, practice, empty
    // texts, elapsed time, laps, temperatures and grips -1, unfinished.
    explicit Session(std::int64_t session_id);
    ~Session() override = default;
    Session(const Session&) = default;
    Session(Session&&) = default;
    Session& operator=(const Session&) = default;
    Session& operator=(Session&&) = default;

    void save(DB::Connection& connection) override;
    void refresh(DB::Connection& connection) override;
    // Throws std::out_of_range for a type outside 0 to 2, after the members before it.
    std::ostream& write(std::ostream& out) const override;

    // --- the web server's queries: database errors reach the caller ----------
    // The latest session (highest session_id) of each listed event that has
    // one, in the server's order, each after closeIfStale. No ids select nothing.
    static std::vector<Session> latestFromEvents(DB::Connection& connection, const std::vector<std::int64_t>& event_ids);
    // The event's newest session (the highest session_id), as stored; empty
    // when the event has none.
    static std::optional<Session> latestFromEvent(DB::Connection& connection, std::int64_t event_id);
    // The event's sessions worth listing, the highest id first, each after
    // closeIfStale: those stored unfinished, and those with a stint that has
    // at least one lap.
    static std::vector<Session> nonEmptyfromEvent(DB::Connection& connection, std::int64_t event_id);

    // --- the writer's queries: database errors reach the caller ---------------
    // A race server is named in `race_server` by the writer that recorded it;
    // `race_servers` lists every name its rows may carry (the current one and
    // the one an earlier version gave it), none selects nothing.
    //
    // The newest session (highest session_id) that the race server recorded
    // under the event, as stored; empty when none.
    static std::optional<Session> latestFromEventAndServers(DB::Connection& connection, std::int64_t event_id,
                                                            const std::vector<std::string>& race_servers);
    // Every session the race server recorded, in any event, that is not
    // finished, the highest id first.
    static std::vector<Session> unfinishedFromServers(DB::Connection& connection,
                                                      const std::vector<std::string>& race_servers);
    // The ids of the sessions the race server recorded, in any event, that
    // hold a stint never ended (finished_at NULL), finished sessions included,
    // in id order. A read only: it locks no row.
    static std::vector<std::int64_t> withOpenStintsFromServers(DB::Connection& connection,
                                                              const std::vector<std::string>& race_servers);

    // The completion times of a session's first and last stored lap.
    struct LapCompletions {
        std::optional<Util::TimePoint> first;
        std::optional<Util::TimePoint> last;
    };
    static LapCompletions lapCompletions(DB::Connection& connection, std::int64_t session_id);

    // Settles a session no writer ended: stored unfinished, or closed as stale
    // by the web server (finish_time not after last_activity). It is stored
    // finished at its last lap (at its start when it has none, never before
    // its start), in one statement that writes is_finished and finish_time
    // only. A session a writer ended keeps its finish. Never throws for a
    // database error (as save).
    static void finishAtLastLap(DB::Connection& connection, std::int64_t session_id);

    // Marks a session read unfinished as finished when its last activity lies
    // more than STALE_AFTER before `now`. Writes only is_finished, with one
    // conditional UPDATE (the id, still unfinished, still idle past the limit),
    // so the writer's concurrent updates of the row are never overwritten.
    // Afterwards the record shows what is stored: the row is read again, with
    // the writer's newer values and unfinished when the writer brought the
    // session back to life meanwhile. A statement refused because another
    // transaction changed the row at the same moment (another web server
    // closing it too, on a cluster) is no error: the record shows the row as
    // stored. Any other failed statement is logged at critical level, not
    // thrown, and leaves the record as it was read.
    void closeIfStale(DB::Connection& connection, Util::TimePoint now);

    std::int64_t session_id = 0;
    std::int64_t event_id = 0;
    SESSION_TYPE type = PRACTICE;
    std::string track_time;
    std::string name;
    Util::TimePoint start_time{};
    std::uint32_t duration_min = 0;
    std::int32_t elapsed_ms = 0;
    std::int32_t laps = 0;
    std::string weather;
    float air_temp = 0.0f;
    float road_temp = 0.0f;
    float start_grip = 0.0f;
    float current_grip = 0.0f;
    bool is_finished = false;
    Util::TimePoint finish_time{};
    Util::TimePoint last_activity{};
    std::int32_t http_port = 0;
    // The race server whose writer recorded the session (the writer's
    // identity of it): a restarted writer continues only its own server's
    // sessions. Stored, never part of the session's JSON.
    std::string race_server;
};

} // namespace Velmora::Model
