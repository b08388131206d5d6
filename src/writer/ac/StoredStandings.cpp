#include "ac/StoredStandings.hpp"

#include <string>
#include <unordered_map>

#include "ac/GameStateSupport.hpp"
#include "db/Join.hpp"
#include "db/Statement.hpp"
#include "lb/LeaderBoardID.hpp"
#include "model/StintLap.hpp"
#include "model/Tables.hpp"

namespace Velmora::AC {

namespace {

namespace st = Model::session_stint_t_;
namespace lap = Model::stint_lap_t_;

// The columns read, in this order: the stint, then one of its laps (all NULL
// for a stint without laps).
enum Field : std::size_t {
    USER_ID, CAR_ID, TEAM_ID, CHEQUERED, LAP_ID, TIME, SECTOR_1, SECTOR_2, SECTOR_3, CUTS, CRASHES, FIELD_COUNT
};

// Every stint of the session with each of its laps, in the order they were stored.
DB::Statement stintLaps(std::int64_t sessionId)
{
    DB::Statement statement(
        "SELECT " + DB::qualified<st::user_id>() + ", " + DB::qualified<st::car_id>() + ", " +
        DB::qualified<Model::team_member_t_::team_id>() + ", " + DB::qualified<st::is_finished>() + ", " +
        DB::qualified<lap::stint_lap_id>() + ", " + DB::qualified<lap::time>() + ", " +
        DB::qualified<lap::sector_1>() + ", " + DB::qualified<lap::sector_2>() + ", " +
        DB::qualified<lap::sector_3>() + ", " + DB::qualified<lap::cuts>() + ", " + DB::qualified<lap::crashes>() +
        " FROM " + DB::quotedTable<Model::session_stint_t>() +
        DB::leftJoin<Model::team_member_t_::team_member_id, st::team_member_id>() +
        DB::leftJoin<lap::stint_id, st::session_stint_id>() + " WHERE " + DB::qualified<st::session_id>() + "=");
    statement.bind(sessionId).append(" ORDER BY " + DB::qualified<st::session_stint_id>() + ", " +
                                     DB::qualified<lap::stint_lap_id>());
    return statement;
}

std::int32_t number(const DB::Row& row, Field field)
{
    return static_cast<std::int32_t>(row.integer(field, true));
}

Model::StintLap lapOf(const DB::Row& row)
{
    Model::StintLap stored;
    stored.time = number(row, TIME);
    stored.sector_1 = number(row, SECTOR_1);
    stored.sector_2 = number(row, SECTOR_2);
    stored.sector_3 = number(row, SECTOR_3);
    stored.cuts = number(row, CUTS);
    stored.crashes = number(row, CRASHES);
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
    for (const DB::Row& stored : stintLaps(sessionId).fetchAll(connection, FIELD_COUNT)) {
        const LB::LeaderBoardID id{isTeamEvent ? stored.integer(TEAM_ID, true) : 0, stored.integer(USER_ID, true),
                                   stored.integer(CAR_ID, true)};
        const LB::LeaderBoardID key = isTeamEvent ? LB::LeaderBoardID{id.teamId, 0, 0} : id;
        auto [found, added] = rowOf.try_emplace(key, standings.rows.size());
        if (added) {
            standings.rows.emplace_back(id, LB::CONNECTION_STATUS::DISCONNECTED, LB::TRACK_STATUS::PIT_LANE);
        }
        LB::LeaderBoardEntry& row = standings.rows[found->second];
        // A team's row shows its latest driver and car.
        row.id = id;
        row.finished = row.finished || stored.integer(CHEQUERED, false) == 1;
        if (stored.isNull(LAP_ID)) {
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
