/*
 * Maps rows of the team table to Team objects and back. fromRow builds a new Team from a selected
 * row by copying the key and then calling copyColumns, and refresh reuses copyColumns to overwrite
 * the fields of an existing object. save gathers every column except the key into Assignments and
 * hands them to saveRow with the OR_TAKE_STORED mode. The query functions build a
 * DB::Select<team_t> and convert each fetched row through fromRow. create fills in a Team, stamps
 * its creation time and saves it.
 */
#include "model/Team.hpp"

#include <spdlog/spdlog.h>

#include "model/JsonObjectWriter.hpp"
#include "model/Tables.hpp"

namespace Velmora::Model {

namespace {

// Every field but the key, from a row of `team`.
void copyColumns(const DB::TableRow<team_t>& row, Team& team)
{
    team.car_id = row.get<team_t_::car_id>();
    team.event_id = row.get<team_t_::event_id>();
    team.name = row.get<team_t_::name>();
    // The stored integer is narrowed to the field's std::int32_t.
    team.team_no = static_cast<std::int32_t>(row.get<team_t_::team_no>());
    team.livery_name = row.get<team_t_::livery_name>();
    // Any stored value other than 1 becomes false.
    team.active = row.get<team_t_::active>() == 1;
    team.created_at = row.get<team_t_::created_at>();
}

// The key is copied here rather than in copyColumns, so refresh can share copyColumns without
// touching team_id.
Team fromRow(const DB::TableRow<team_t>& row)
{
    Team team;
    team.team_id = row.get<team_t_::team_id>();
    copyColumns(row, team);
    return team;
}

} // namespace

void Team::save(DB::Connection& connection)
{
    DB::Assignments<team_t> values;
    values.set<team_t_::car_id>(car_id)
        .set<team_t_::event_id>(event_id)
        .set<team_t_::name>(name)
        .set<team_t_::team_no>(team_no)
        .set<team_t_::livery_name>(livery_name)
        .set<team_t_::active>(active)
        .set<team_t_::created_at>(created_at);
    // The key is not among the assignments; it goes to saveRow separately as team_id.
    saveRow(connection, team_id, values, Insert::OR_TAKE_STORED);
}

void Team::refresh(DB::Connection& connection)
{
    const auto row = selectByKey<team_t>(connection, team_id);
    // When no row has this team_id, the object is left unchanged and no error is raised.
    if (row) {
        copyColumns(*row, *this);
    }
}

std::ostream& Team::write(std::ostream& out) const
{
    return JsonObjectWriter(out)
        .member("team_id", team_id)
        .member("car_id", car_id)
        .member("event_id", event_id)
        .member("name", name)
        .member("team_no", team_no)
        .member("livery_name", livery_name)
        .member("active", active)
        .member("created_at", created_at, false)
        .end();
}

std::vector<Team> Team::getAllFrom(DB::Connection& connection, const std::vector<std::int64_t>& team_ids)
{
    return recordsOf(DB::Select<team_t>().whereIn<team_t_::team_id>(team_ids).fetchAll(connection), fromRow);
}

std::vector<Team> Team::fromEvent(DB::Connection& connection, std::int64_t event_id)
{
    return recordsOf(DB::Select<team_t>().where<team_t_::event_id>(event_id).fetchAll(connection), fromRow);
}

std::optional<Team> Team::fromEventAndTeamName(DB::Connection& connection, std::int64_t event_id, std::string name)
{
    const auto row =
        DB::Select<team_t>().where<team_t_::event_id>(event_id).where<team_t_::name>(name).fetchFirst(connection);
    if (!row) {
        return std::nullopt;
    }
    return fromRow(*row);
}

Team Team::create(DB::Connection& connection, std::int64_t car_id, std::int64_t event_id, std::string name,
                  std::int32_t team_no, std::string livery_name)
{
    spdlog::info("Creating Team #{} {}", team_no, name);
    Team team;
    team.car_id = car_id;
    team.event_id = event_id;
    team.name = std::move(name);
    team.team_no = team_no;
    team.livery_name = std::move(livery_name);
    team.active = true;
    // created_at is set before save, so the stored row carries it.
    team.created_at = Util::currentSqlTimestamp();
    team.save(connection);
    return team;
}

} // namespace Velmora::Model
