/*
 * Maps `team_member` rows to TeamMember records and back. fromRow turns a fetched row into a
 * record. save and refresh move the fields to and from the row with the record's id, and write
 * emits them as one JSON object. The finders build their statements either with the Select builder
 * or as SQL text that joins `team_member` with the users' or teams' table, and they bind each id
 * instead of pasting it into the text. firstOf does the one-row fetch for the finders that return
 * at most one membership, while activeMembersOfTeam reads a narrower column list into ActiveMember
 * records.
 */
#include "model/TeamMember.hpp"

#include "db/SelectList.hpp"
#include "model/JsonObjectWriter.hpp"
#include "model/Tables.hpp"

namespace Velmora::Model {

namespace {

TeamMember fromRow(const DB::TableRow<team_member_t>& row)
{
    TeamMember member;
    member.team_member_id = row.get<team_member_t_::team_member_id>();
    member.user_id = row.get<team_member_t_::user_id>();
    member.team_id = row.get<team_member_t_::team_id>();
    member.role = row.get<team_member_t_::role>();
    // The column holds a number, and only 1 reads as active; 0 or any other value gives false, the
    // same test the active finders make by binding 1.
    member.active = row.get<team_member_t_::active>() == 1;
    member.created_at = row.get<team_member_t_::created_at>();
    return member;
}

// SELECT of every `team_member` column, joined with `other` on `on`.
template <typename OtherKey>
DB::Statement joinedWith(const std::string& on)
{
    // Every selected column is qualified by `team_member`, so a joined table's columns of the same
    // name (user_id, team_id) stay unambiguous, and the result still reads as a `team_member` row.
    // For example, joinedWith<user_t_::user_id>(qualified team_member.user_id) yields "... INNER
    // JOIN <users> ON <team_member.user_id>=<user.user_id>".
    return DB::Statement("SELECT " + DB::qualifiedColumnList<team_member_t>() + " FROM " +
                         DB::quotedTable<team_member_t>() + " INNER JOIN " +
                         DB::quotedTable<typename OtherKey::table>() + " ON " + on + "=" +
                         DB::qualified<OtherKey>());
}

std::optional<TeamMember> firstOf(DB::Connection& connection, const DB::Statement& statement)
{
    // Only the first row is read; the callers also end their statements with LIMIT 1. No row gives
    // an empty result.
    const auto row = DB::fetchFirstTableRow<team_member_t>(statement, connection);
    if (!row) {
        return std::nullopt;
    }
    return fromRow(*row);
}

} // namespace

void TeamMember::save(DB::Connection& connection)
{
    DB::Assignments<team_member_t> values;
    values.set<team_member_t_::user_id>(user_id)
        .set<team_member_t_::team_id>(team_id)
        .set<team_member_t_::role>(role)
        .set<team_member_t_::active>(active)
        .set<team_member_t_::created_at>(created_at);
    // The id goes to saveRow apart from the assignments, which hold every other field.
    saveRow(connection, team_member_id, values, Insert::OR_TAKE_STORED);
}

void TeamMember::refresh(DB::Connection& connection)
{
    // With no stored row the record keeps all its values; otherwise every field but the id is
    // taken from the row.
    const auto row = selectByKey<team_member_t>(connection, team_member_id);
    if (!row) {
        return;
    }
    const TeamMember stored = fromRow(*row);
    user_id = stored.user_id;
    team_id = stored.team_id;
    role = stored.role;
    active = stored.active;
    created_at = stored.created_at;
}

std::ostream& TeamMember::write(std::ostream& out) const
{
    return JsonObjectWriter(out)
        .member("team_member_id", team_member_id)
        .member("user_id", user_id)
        .member("team_id", team_id)
        .member("role", role)
        .member("active", active)
        .member("created_at", created_at, false)
        .end();
}

std::vector<TeamMember> TeamMember::fromTeam(DB::Connection& connection, std::int64_t team_id)
{
    std::vector<TeamMember> members;
    // The only filter is the team id, with no ORDER BY, so inactive memberships come too and the
    // order is whatever the server returns.
    for (const auto& row : DB::Select<team_member_t>().where<team_member_t_::team_id>(team_id).fetchAll(connection)) {
        members.push_back(fromRow(row));
    }
    return members;
}

std::optional<TeamMember> TeamMember::fromTeamAndSteamGUID(DB::Connection& connection, std::int64_t team_id,
                                                           std::int64_t steam64_id)
{
    // The Steam id is a column of the joined user row, so the join on user_id is what lets the
    // statement match a membership by it. A driver with several memberships of the team yields the
    // first one the server returns.
    DB::Statement statement = joinedWith<user_t_::user_id>(DB::qualified<team_member_t_::user_id>());
    statement.append(" WHERE (")
        .append(DB::qualified<team_member_t_::team_id>())
        .append("=")
        .bind(team_id)
        .append(") AND (")
        .append(DB::qualified<user_t_::steam64_id>())
        .append("=")
        .bind(steam64_id)
        .append(") LIMIT 1");
    return firstOf(connection, statement);
}

std::optional<TeamMember> TeamMember::activeFromEventAndUser(DB::Connection& connection, std::int64_t event_id,
                                                             std::int64_t user_id)
{
    // The event is a column of the joined team row. With the active flag bound as 1, an inactive
    // membership of the event is skipped.
    DB::Statement statement = joinedWith<team_t_::team_id>(DB::qualified<team_member_t_::team_id>());
    statement.append(" WHERE (")
        .append(DB::qualified<team_t_::event_id>())
        .append("=")
        .bind(event_id)
        .append(") AND (")
        .append(DB::qualified<team_member_t_::user_id>())
        .append("=")
        .bind(user_id)
        .append(") AND (")
        .append(DB::qualified<team_member_t_::active>())
        .append("=")
        .bind(std::int64_t{1})
        .append(") LIMIT 1");
    return firstOf(connection, statement);
}

std::vector<TeamMember::ActiveMember> TeamMember::activeMembersOfTeam(DB::Connection& connection,
                                                                      std::int64_t team_id)
{
    using Columns = DB::SelectList<user_t_::user_id, user_t_::name, user_t_::country, team_member_t_::role>;
    // Rows come from the users' table joined to their memberships, so each result holds the
    // driver's name and country beside the membership's role. The team id and the flag 1 are bound
    // afterwards.
    DB::Statement statement("SELECT " + Columns::sql() + " FROM " + DB::quotedTable<user_t>() + " INNER JOIN " +
                            DB::quotedTable<team_member_t>() + " ON " + DB::qualified<user_t_::user_id>() + "=" +
                            DB::qualified<team_member_t_::user_id>() + " WHERE (" +
                            DB::qualified<team_member_t_::team_id>() + "=");
    statement.bind(team_id)
        .append(") AND (" + DB::qualified<team_member_t_::active>() + "=")
        .bind(std::int64_t{1})
        .append(")");
    std::vector<ActiveMember> members;
    Columns::forEachRow(statement, connection, [&](const Columns::Selected& row) {
        ActiveMember& member = members.emplace_back();
        member.user_id = row.get<user_t_::user_id>();
        member.name = row.get<user_t_::name>();
        member.country = row.get<user_t_::country>();
        // A NULL role leaves the optional empty, while a stored empty text sets it to "", so the
        // two cases stay apart.
        if (!row.isNull<team_member_t_::role>()) {
            member.role = row.get<team_member_t_::role>();
        }
    });
    return members;
}

} // namespace Velmora::Model
