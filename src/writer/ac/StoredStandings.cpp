#include "ac/StoredStandings.hpp"

#include <string>
#include <unordered_map>

#include "ac/GameStateSupport.hpp"
#include "db/Join.hpp"
#include "db/SelectList.hpp"
#include "db/Statement.hpp"
#include "lb/LeaderBoardID.hpp"
#include "model/StintLap.hpp"
#include "model/Tables.hpp"

namespace Velmora::AC {

namespace {

namespace st = Model::session_stint_t_;
namespace lap = Model::stint_lap_t_;

using TeamId = DB::OuterJoined<Model::team_member_t_::team_id>;
using LapId = DB::OuterJoined<lap::stint_lap_id>;
// The stint, then one of its laps (all NULL for a stint without laps).
using Columns = DB::SelectList<st::user_id, st::car_id, TeamId, st::is_finished, LapId, lap::time, lap::sector_1,
                               lap::sector_2, lap::sector_3, lap::cuts, lap::crashes>;

// Every stint of the session with each of its laps, in the order they were stored.
DB::Statement stintLaps(std::int64_t sessionId)
{
    DB::Statement statement(
        "SELECT " + Columns::sql() + " FROM " + DB::quotedTable<Model::session_stint_t>() +
        DB::leftJoin<Model::team_member_t_::team_member_id, st::team_member_id>() +
        DB::leftJoin<lap::stint_id, st::session_stint_id>() + " WHERE " + DB::qualified<st::session_id>() + "=");
    statement.bind(sessionId).append(" ORDER BY " + DB::qualified<st::session_stint_id>() + ", " +
                                     DB::qualified<lap::stint_lap_id>());
    return statement;
}

template <typename C>
std::int32_t number(const Columns::Selected& row)
{
    return static_cast<std::int32_t>(row.get<C>());
}

Model::StintLap lapOf(const Columns::Selected& row)
{
    Model::StintLap stored;
    stored.time = number<lap::time>(row);
    stored.sector_1 = number<lap::sector_1>(row);
    stored.sector_2 = number<lap::sector_2>(row);
    stored.sector_3 = number<lap::sector_3>(row);
    stored.cuts = number<lap::cuts>(row);
    stored.crashes = number<lap::crashes>(row);
    return stored;
}

} // namespace

StoredStandings loadStoredStandings(DB::Connection& connection, std::int64_t sessionId, bool isRace,
                                    bool isTeamEvent)
{
    StoredStandings standings;
    // Rows by the key the live table merges them by: the team alone in team
    // events, else driver and car.
    std::unordered_map<LB::LeaderBoardID, std::size_t, LB::LeaderBoardIDHash> rowOf;
    for (const Columns::Selected stored : Columns::fetchAll(stintLaps(sessionId), connection)) {
        const LB::LeaderBoardID id{isTeamEvent ? stored.get<TeamId>() : 0, stored.get<st::user_id>(),
                                   stored.get<st::car_id>()};
        const LB::LeaderBoardID key = isTeamEvent ? LB::LeaderBoardID{id.teamId, 0, 0} : id;
        auto [found, added] = rowOf.try_emplace(key, standings.rows.size());
        if (added) {
            standings.rows.emplace_back(id, LB::CONNECTION_STATUS::DISCONNECTED, LB::TRACK_STATUS::PIT_LANE);
        }
        LB::LeaderBoardEntry& row = standings.rows[found->second];
        // A team's row shows its latest driver and car.
        row.id = id;
        row.finished = row.finished || stored.get<st::is_finished>() == 1;
        if (stored.isNull<LapId>()) {
            continue;
        }
        const Model::StintLap lap = lapOf(stored);
        const bool clean = GameStateSupport::isCleanLap(lap);
        GameStateSupport::countLapInRow(row, lap, clean, isRace);
        if (isRace) {
            // Live, a race's first two sectors come from the sector reports of every lap.
            GameStateSupport::keepBest(row.bestSectors.sector1, lap.sector_1);
            GameStateSupport::keepBest(row.bestSectors.sector2, lap.sector_2);
        }
        if (clean) {
            GameStateSupport::keepBest(standings.bestCleanLap, lap.time);
        }
    }
    return standings;
}

} // namespace Velmora::AC
