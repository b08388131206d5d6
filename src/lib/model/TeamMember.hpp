#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "model/ModelBase.hpp"
#include "util/Util.hpp"

namespace Velmora::Model {

// A driver's membership of a team (`team_member` row).
class TeamMember : public ModelBase {
public:
    TeamMember() = default;
    ~TeamMember() override = default;
    TeamMember(const TeamMember&) = default;
    TeamMember(TeamMember&&) = default;
    TeamMember& operator=(const TeamMember&) = default;
    TeamMember& operator=(TeamMember&&) = default;

    void save(DB::Connection& connection) override;
    void refresh(DB::Connection& connection) override;
    std::ostream& write(std::ostream& out) const override;

    std::int64_t team_member_id = 0;
    std::int64_t user_id = 0;
    std::int64_t team_id = 0;
    std::string role; // the writer stores empty text
    bool active = false;
    Util::TimePoint created_at{};
};

} // namespace Velmora::Model
