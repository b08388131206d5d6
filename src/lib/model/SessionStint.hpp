#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "model/ModelBase.hpp"
#include "util/Util.hpp"

namespace Velmora::Model {

// One uninterrupted spell of one driver in one car during one session.
class SessionStint : public ModelBase {
public:
    SessionStint() = default;
    // The stint with that id before it is read: ids and counters 0,
    // unfinished, started and finished now.
    explicit SessionStint(std::int64_t session_stint_id);
    ~SessionStint() override = default;
    SessionStint(const SessionStint&) = default;
    SessionStint(SessionStint&&) = default;
    SessionStint& operator=(const SessionStint&) = default;
    SessionStint& operator=(SessionStint&&) = default;

    // Writes team_member_id as NULL when it is 0, and best_lap_id as NULL on
    // insert and when it is 0; never writes finished_at (see finish).
    void save(DB::Connection& connection) override;
    void refresh(DB::Connection& connection) override;
    std::ostream& write(std::ostream& out) const override;

    // Stamps finished_at with `at` (the current time), in memory first and then
    // in the row alone, in a transaction of its own. Never throws for a
    // database error: logs it at critical level and rolls back; the in-memory
    // time stays.
    void finish(DB::Connection& connection, Util::TimePoint at = Util::currentSqlTimestamp());

    // Stamps every stint of the session that was never finished (finished_at
    // NULL) with the completion time of its last lap, or with its start when it
    // has no lap, in one statement. is_finished records the chequered flag and
    // stays as it is: a stint cut short by a restart did not take the flag.
    // Never throws for a database error (as save).
    static void finishOpenStintsAtLastLap(DB::Connection& connection, std::int64_t session_id);
    // The same for this stint (its row, by its key; not the record): ends it
    // at its last lap when its row is still open.
    void finishAtLastLap(DB::Connection& connection) const;

    // A new stint started at `startedAt` (now), stored; its key stays 0 when the insert fails.
    static SessionStint create(DB::Connection& connection, std::int64_t user_id, std::int64_t team_member_id,
                               std::int64_t session_id, std::int64_t car_id, std::int32_t game_car_id,
                               Util::TimePoint startedAt = Util::currentSqlTimestamp());

    // The web server's list of the session's stints, in the server's order;
    // database errors reach the caller.
    static std::vector<SessionStint> fromSessionId(DB::Connection& connection, std::int64_t session_id);

    std::int64_t session_stint_id = 0;
    std::int64_t user_id = 0;
    std::int64_t team_member_id = 0; // 0: no team membership
    std::int64_t session_id = 0;
    std::int64_t car_id = 0;
    std::int64_t best_lap_id = 0; // 0: no best lap yet
    std::int32_t game_car_id = 0;
    std::int32_t laps = 0;
    std::int32_t valid_laps = 0;
    bool is_finished = false; // chequered flag received, unrelated to finished_at
    Util::TimePoint started_at{};
    Util::TimePoint finished_at{};
};

} // namespace Velmora::Model
