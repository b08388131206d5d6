// Stint results: the stints of one driver in one car, or of one team, each
// with its timed laps. The stints and all their laps come in two statements
// in stint order and are matched in one forward walk.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/SelectList.hpp"
#include "db/Statement.hpp"
#include "results/ResultSql.hpp"
#include "results/StintResultEntry.hpp"
#include "results/TeamCar.hpp"

namespace Velmora::HTTP {

namespace {

using namespace ResultSql;

// Which stints both statements select: the session's stints of one driver in
// one car, or of the members of one team.
struct Selection {
    std::int64_t session_id = 0;
    bool byTeam = false;
    std::int64_t user_id = 0;
    std::int64_t car_id = 0;
    std::vector<std::int64_t> team_member_ids;

    // " AND <team member> IN (:v1,:v2,...)", every id bound; no members select nothing.
    void appendMembers(DB::Statement& statement) const
    {
        if (team_member_ids.empty()) {
            statement.append(" AND 0");
            return;
        }
        statement.append(" AND " + col<stint::team_member_id>() + " IN (");
        for (std::size_t i = 0; i < team_member_ids.size(); ++i) {
            statement.append(i == 0 ? "" : ",").bind(team_member_ids[i]);
        }
        statement.append(")");
    }

    void appendTo(DB::Statement& statement) const
    {
        statement.append(whereSessionIs()).bind(session_id);
        if (byTeam) {
            appendMembers(statement);
            return;
        }
        statement.append(" AND " + col<stint::user_id>() + "=").bind(user_id);
        statement.append(" AND " + col<stint::car_id>() + "=").bind(car_id);
    }
};

using MemberColumns = DB::SelectList<member::team_member_id>;

std::vector<std::int64_t> teamMemberIds(DB::Connection& connection, std::int64_t team_id)
{
    DB::Statement statement("SELECT " + MemberColumns::sql() + " FROM " + DB::quotedTable<Model::team_member_t>() +
                            " WHERE " + col<member::team_id>() + "=");
    statement.bind(team_id);
    std::vector<std::int64_t> ids;
    MemberColumns::forEachRow(statement, connection, [&](const MemberColumns::Selected& row) {
        ids.push_back(row.get<member::team_member_id>());
    });
    return ids;
}

// A stint with its laps and valid laps as every result counts them, and the
// time and finish of its best lap (NULL without one). Its laps are those with
// a time: a lap without one is neither listed nor counted, so a stint of such
// laps alone is left out like one without laps.
using StintColumns = DB::SelectList<stint::session_stint_id, stint::user_id, stint::car_id, stint_laps_with_time,
                                    stint_valid_laps_with_time, lap::time, lap::finished_at>;

DB::Statement stintsStatement(const Selection& selection)
{
    DB::Statement statement("SELECT " + StintColumns::sql() + fromStints() + bestLapOfStints());
    selection.appendTo(statement);
    return statement.append(" ORDER BY " + col<stint::session_stint_id>() + " ASC");
}

// A timed lap of a stint, or the row of NULLs of a stint without one.
using LapColumns =
    DB::SelectList<stint::session_stint_id, DB::OuterJoined<lap::stint_lap_id>, lap::time, lap::sector_1,
                   lap::sector_2, lap::sector_3, lap::grip, DB::OuterJoined<lap::tyre>, lap::avg_speed, lap::max_speed,
                   lap::cuts, lap::crashes, lap::car_crashes, lap::finished_at>;

// Every timed lap of the stints, stint by stint, each stint's laps in driving
// order.
DB::Statement lapsStatement(const Selection& selection)
{
    DB::Statement statement("SELECT " + LapColumns::sql() + fromStints() + timedLapsOfStints("LEFT OUTER JOIN"));
    selection.appendTo(statement);
    return statement.append(" ORDER BY " + col<stint::session_stint_id>() + " ASC, " + col<lap::stint_lap_id>() +
                            " ASC");
}

std::int32_t int32Of(std::int64_t value)
{
    return static_cast<std::int32_t>(value);
}

StintLapEntry lapOf(const LapColumns::Selected& row)
{
    StintLapEntry lap;
    lap.lap_id = row.get<DB::OuterJoined<lap::stint_lap_id>>();
    lap.lap_time = int32Of(row.get<lap::time>());
    lap.sector_1 = int32Of(row.get<lap::sector_1>());
    lap.sector_2 = int32Of(row.get<lap::sector_2>());
    lap.sector_3 = int32Of(row.get<lap::sector_3>());
    lap.grip = static_cast<float>(row.get<lap::grip>());
    lap.tyre = row.get<DB::OuterJoined<lap::tyre>>();
    lap.avg_speed = int32Of(row.get<lap::avg_speed>());
    lap.max_speed = int32Of(row.get<lap::max_speed>());
    lap.cuts = int32Of(row.get<lap::cuts>());
    lap.crashes = int32Of(row.get<lap::crashes>());
    lap.car_crashes = int32Of(row.get<lap::car_crashes>());
    lap.finish_at = row.get<lap::finished_at>();
    return lap;
}

// Walks the stints and their lap rows side by side, each row once.
class StintWalk {
public:
    explicit StintWalk(const LapColumns::Rows& laps) : laps_(laps) {}

    // The timed laps of the stint `id`; none when the lap rows hold no row of it.
    std::optional<std::vector<StintLapEntry>> lapsOf(std::int64_t id)
    {
        // Lap rows of a stint that is not in the stints result (written between the statements).
        while (next_ < laps_.size() && stintOf(next_) < id) {
            ++next_;
        }
        if (next_ == laps_.size() || stintOf(next_) != id) {
            return std::nullopt;
        }
        std::vector<StintLapEntry> timed;
        for (; next_ < laps_.size() && stintOf(next_) == id; ++next_) {
            if (!laps_[next_].isNull<DB::OuterJoined<lap::stint_lap_id>>()) {
                timed.push_back(lapOf(laps_[next_]));
            }
        }
        return timed;
    }

private:
    std::int64_t stintOf(std::size_t row) const { return laps_[row].get<stint::session_stint_id>(); }

    const LapColumns::Rows& laps_;
    std::size_t next_ = 0;
};

std::string buildStints(DB::Connection& connection, StintResultEntry result, const Selection& selection)
{
    const auto stints = StintColumns::fetchAll(stintsStatement(selection), connection);
    const auto laps = LapColumns::fetchAll(lapsStatement(selection), connection);
    StintWalk walk(laps);
    TeamCar teamCar;
    for (const StintColumns::Selected row : stints) {
        teamCar.offer({row.get<stint::session_stint_id>(), row.get<stint::user_id>(), row.get<stint::car_id>(),
                       int32Of(row.get<lap::time>()), row.get<lap::finished_at>()});
        auto timed = walk.lapsOf(row.get<stint::session_stint_id>());
        const std::int64_t totalLaps = row.get<stint_laps_with_time>();
        if (!timed || totalLaps <= 0) {
            continue;
        }
        DriverStintEntry& stint = result.stints.emplace_back();
        stint.user_id = selection.byTeam ? row.get<stint::user_id>() : -1;
        stint.total_laps = int32Of(totalLaps);
        stint.valid_laps = int32Of(row.get<stint_valid_laps_with_time>());
        stint.best_lap_time = int32Of(row.get<lap::time>()); // the best lap's
        stint.laps = std::move(*timed);
        stint.calculateAverage();
    }
    if (selection.byTeam) {
        result.car_id = teamCar.carId();
    }
    return result.toString();
}

} // namespace

std::string StintResultEntry::build(DB::Connection& connection, std::int64_t session_id, std::int64_t user_id,
                                    std::int64_t car_id)
{
    StintResultEntry result;
    result.user_id = user_id;
    result.car_id = car_id;
    return buildStints(connection, std::move(result), Selection{session_id, false, user_id, car_id, {}});
}

std::string StintResultEntry::build(DB::Connection& connection, std::int64_t session_id, std::int64_t team_id)
{
    StintResultEntry result;
    result.team_id = team_id;
    return buildStints(connection, std::move(result),
                       Selection{session_id, true, 0, 0, teamMemberIds(connection, team_id)});
}

} // namespace Velmora::HTTP
