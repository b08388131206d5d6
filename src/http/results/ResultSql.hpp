#pragma once

#include <string>
#include <type_traits>

#include "db/Column.hpp"
#include "db/SelectList.hpp"
#include "model/Tables.hpp"
#include "model/TimedLap.hpp"

// Pieces of the result statements: table and column names from the table
// descriptors, the joins every result table uses. Values are never part of
// these texts; the statements bind them.
namespace Velmora::HTTP::ResultSql {

namespace stint = Model::session_stint_t_;
namespace lap = Model::stint_lap_t_;
namespace member = Model::team_member_t_;

// Whether a result statement whose entrant column is Entrant lists teams (the
// team of each stint's team member) rather than drivers.
template <typename Entrant>
inline constexpr bool BY_TEAM = std::is_same_v<Entrant, member::team_id>;

// "`session_stint`.user_id"
template <typename C>
std::string col()
{
    return DB::qualified<C>();
}

// " <kind> `stint_lap` ON `session_stint`.<stintColumn>=`stint_lap`.<lapColumn>" followed by
// `extraCondition` inside the ON clause when not empty.
template <typename StintColumn, typename LapColumn>
std::string joinLaps(const std::string& kind, const std::string& extraCondition = "")
{
    std::string on = col<StintColumn>() + "=" + col<LapColumn>();
    if (!extraCondition.empty()) {
        on = "( " + on + " AND " + extraCondition + " )";
    }
    return " " + kind + " " + DB::quotedTable<Model::stint_lap_t>() + " ON " + on;
}

// The laps of each stint: stint_lap.stint_id names its stint.
inline std::string lapsOfStints(const std::string& kind = "INNER JOIN", const std::string& extraCondition = "")
{
    return joinLaps<stint::session_stint_id, lap::stint_id>(kind, extraCondition);
}

// The laps of each stint that have a time (Model::TimedLap): a lap without
// one takes part in no result, as if it had not been driven.
inline std::string timedLapsOfStints(const std::string& kind)
{
    return lapsOfStints(kind, Model::TimedLap::hasTime<lap::time>());
}

// Each stint's best lap (NULL lap columns without one), by the one rule of
// Model::TimedLap::bestLapId: a best lap always has a time.
inline std::string bestLapOfStints()
{
    return Model::TimedLap::bestLapOfStints("LEFT OUTER JOIN");
}

// A stint's laps and valid laps as every result counts them, from its lap rows
// (Model::TimedLap), as select-list items of a statement over `session_stint`.
struct stint_laps_with_time : DB::Expression<DB::ValueType::INTEGER, DB::NOT_NULL> {
    static std::string sql() { return Model::TimedLap::lapsWithTime(col<stint::session_stint_id>()); }
};
struct stint_valid_laps_with_time : DB::Expression<DB::ValueType::INTEGER, DB::NOT_NULL> {
    static std::string sql() { return Model::TimedLap::validLapsWithTime(col<stint::session_stint_id>()); }
};

// The team of each stint through its team member; stints without one drop out.
inline std::string teamMemberOf(const std::string& teamMemberIdColumn)
{
    return " INNER JOIN " + DB::quotedTable<Model::team_member_t>() + " ON " + teamMemberIdColumn + "=" +
           col<member::team_member_id>();
}

inline std::string teamMemberOfStints()
{
    return teamMemberOf(col<stint::team_member_id>());
}

// " FROM `session_stint`"
inline std::string fromStints()
{
    return " FROM " + DB::quotedTable<Model::session_stint_t>();
}

// " WHERE `session_stint`.session_id=" (the caller binds the id right after).
inline std::string whereSessionIs()
{
    return " WHERE " + col<stint::session_id>() + "=";
}

} // namespace Velmora::HTTP::ResultSql
