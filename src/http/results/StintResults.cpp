// Stint results: the stints of one driver in one car, or of one team, each
// with its timed laps. The stints and all their laps come in two statements
// in stint order and are matched in one forward walk.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/Statement.hpp"
#include "results/ResultSql.hpp"
#include "results/StintResultEntry.hpp"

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

std::vector<std::int64_t> teamMemberIds(DB::Connection& connection, std::int64_t team_id)
{
    DB::Statement statement("SELECT " + col<member::team_member_id>() + " FROM " +
                            DB::quotedTable<Model::team_member_t>() + " WHERE " + col<member::team_id>() + "=");
    statement.bind(team_id);
    std::vector<std::int64_t> ids;
    for (const DB::Row& row : statement.fetchAll(connection, 1)) {
        ids.push_back(row.get<member::team_member_id>(0));
    }
    return ids;
}

// The columns of a stints row: id, driver, [team member,] car, laps, valid laps, best-lap time.
struct StintColumns {
    explicit StintColumns(bool byTeam) : car(byTeam ? 3 : 2), laps(car + 1), validLaps(car + 2), bestTime(car + 3) {}
    static constexpr std::size_t id = 0;
    static constexpr std::size_t user = 1;
    std::size_t car, laps, validLaps, bestTime;
};

DB::Statement stintsStatement(const Selection& selection)
{
    DB::Statement statement(
        "SELECT " + col<stint::session_stint_id>() + ", " + col<stint::user_id>() + ", " +
        (selection.byTeam ? col<stint::team_member_id>() + ", " : std::string()) + col<stint::car_id>() + ", " +
        col<stint::laps>() + ", " + col<stint::valid_laps>() + ", " + col<lap::time>() + fromStints() +
        bestLapOfStints());
    selection.appendTo(statement);
    return statement.append(" ORDER BY " + col<stint::session_stint_id>() + " ASC");
}

// Every lap row of the stints (one row of NULLs for a stint without laps),
// stint by stint, each stint's laps in driving order.
constexpr std::size_t LAP_COLUMNS = 14;
DB::Statement lapsStatement(const Selection& selection)
{
    DB::Statement statement(
        "SELECT " + col<stint::session_stint_id>() + ", " + col<lap::stint_lap_id>() + ", " + col<lap::time>() + ", " +
        col<lap::sector_1>() + ", " + col<lap::sector_2>() + ", " + col<lap::sector_3>() + ", " + col<lap::grip>() +
        ", " + col<lap::tyre>() + ", " + col<lap::avg_speed>() + ", " + col<lap::max_speed>() + ", " +
        col<lap::cuts>() + ", " + col<lap::crashes>() + ", " + col<lap::car_crashes>() + ", " +
        col<lap::finished_at>() + fromStints() + lapsOfStints("LEFT OUTER JOIN"));
    selection.appendTo(statement);
    return statement.append(" ORDER BY " + col<stint::session_stint_id>() + " ASC, " + col<lap::stint_lap_id>() +
                            " ASC");
}

std::int32_t int32At(const DB::Row& row, std::size_t index)
{
    return static_cast<std::int32_t>(row.integer(index, true));
}

StintLapEntry lapOf(const DB::Row& row)
{
    StintLapEntry lap;
    lap.lap_id = row.integer(1, true);
    lap.lap_time = int32At(row, 2);
    lap.sector_1 = int32At(row, 3);
    lap.sector_2 = int32At(row, 4);
    lap.sector_3 = int32At(row, 5);
    lap.grip = static_cast<float>(row.floating(6, true));
    lap.tyre = row.text(7, true);
    lap.avg_speed = int32At(row, 8);
    lap.max_speed = int32At(row, 9);
    lap.cuts = int32At(row, 10);
    lap.crashes = int32At(row, 11);
    lap.car_crashes = int32At(row, 12);
    lap.finish_at = row.timePoint(13, true);
    return lap;
}

// Walks the stints and their lap rows side by side, each row once.
class StintWalk {
public:
    explicit StintWalk(const std::vector<DB::Row>& laps) : laps_(laps) {}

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
            if (laps_[next_].integer(2, true) != 0) {
                timed.push_back(lapOf(laps_[next_]));
            }
        }
        return timed;
    }

private:
    std::int64_t stintOf(std::size_t row) const { return laps_[row].integer(0, false); }

    const std::vector<DB::Row>& laps_;
    std::size_t next_ = 0;
};

std::string buildStints(DB::Connection& connection, StintResultEntry result, const Selection& selection)
{
    const StintColumns column(selection.byTeam);
    const auto stints = stintsStatement(selection).fetchAll(connection, column.bestTime + 1);
    const auto laps = lapsStatement(selection).fetchAll(connection, LAP_COLUMNS);
    StintWalk walk(laps);
    for (const DB::Row& row : stints) {
        if (selection.byTeam) {
            result.car_id = row.integer(column.car, true);
        }
        auto timed = walk.lapsOf(row.integer(StintColumns::id, false));
        const std::int64_t totalLaps = row.integer(column.laps, true);
        if (!timed || totalLaps <= 0) {
            continue;
        }
        DriverStintEntry& stint = result.stints.emplace_back();
        stint.user_id = selection.byTeam ? row.integer(StintColumns::user, true) : -1;
        stint.total_laps = static_cast<std::int32_t>(totalLaps);
        stint.valid_laps = int32At(row, column.validLaps);
        stint.best_lap_time = int32At(row, column.bestTime);
        stint.laps = std::move(*timed);
        stint.calculateAverage();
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
