#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "model/ModelBase.hpp"
#include "util/Util.hpp"

namespace Velmora::Model {

// A driver's membership of a team (`team_member` row).
class TeamMember : public ModelBase {
public:
    // A driver of a team as the web server lists the team's members.
    struct ActiveMember {
        std::int64_t user_id = 0;
        std::string name;
        std::string country;
        std::optional<std::string> role; // empty for NULL
    };

    TeamMember() = default;
    ~TeamMember() override = default;
    TeamMember(const TeamMember&) = default;
    TeamMember(TeamMember&&) = default;
    TeamMember& operator=(const TeamMember&) = default;
    TeamMember& operator=(TeamMember&&) = default;

    // A new membership of a driver in a team that is stored already takes that
    // row's id and writes nothing.
    void save(DB::Connection& connection) override;
    void refresh(DB::Connection& connection) override;
    std::ostream& write(std::ostream& out) const override;

    // Every membership of the team, inactive ones included, in the server's order.
    static std::vector<TeamMember> fromTeam(DB::Connection& connection, std::int64_t team_id);
    // The first membership of the team held by the driver with that Steam id, active or not.
    static std::optional<TeamMember> fromTeamAndSteamGUID(DB::Connection& connection, std::int64_t team_id,
                                                         std::int64_t steam64_id);
    // The team's active members with their drivers' names, in the server's
    // order; database errors reach the caller.
    static std::vector<ActiveMember> activeMembersOfTeam(DB::Connection& connection, std::int64_t team_id);
    // The driver's first active membership of a team of the event.
    static std::optional<TeamMember> activeFromEventAndUser(DB::Connection& connection, std::int64_t event_id,
                                                            std::int64_t user_id);

    std::int64_t team_member_id = 0;
    std::int64_t user_id = 0;
    std::int64_t team_id = 0;
    std::string role; // the writer stores empty text
    bool active = false;
    Util::TimePoint created_at{};
};

} // namespace Velmora::Model
