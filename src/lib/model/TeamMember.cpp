#include "model/TeamMember.hpp"

#include "model/JsonObjectWriter.hpp"
#include "model/Tables.hpp"

namespace Velmora::Model {

void TeamMember::save(DB::Connection& connection)
{
    DB::Assignments<team_member_t> values;
    values.set<team_member_t_::user_id>(user_id)
        .set<team_member_t_::team_id>(team_id)
        .set<team_member_t_::role>(role)
        .set<team_member_t_::active>(active)
        .set<team_member_t_::created_at>(created_at);
    saveRow(connection, team_member_id, values);
}

void TeamMember::refresh(DB::Connection& connection)
{
    const auto row = selectByKey<team_member_t>(connection, team_member_id);
    if (!row) {
        return;
    }
    user_id = row->get<team_member_t_::user_id>();
    team_id = row->get<team_member_t_::team_id>();
    role = row->get<team_member_t_::role>();
    active = row->get<team_member_t_::active>() == 1;
    created_at = row->get<team_member_t_::created_at>();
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

} // namespace Velmora::Model
