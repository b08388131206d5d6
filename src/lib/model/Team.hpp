#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "model/ModelBase.hpp"
#include "util/Util.hpp"

namespace Velmora::Model {

// A team of a team event (`team` row): one car entry of the race server shared
// by several drivers, identified within its event by its name.
class Team : public ModelBase {
public:
    Team() = default;
    ~Team() override = default;
    Team(const Team&) = default;
    Team(Team&&) = default;
    Team& operator=(const Team&) = default;
    Team& operator=(Team&&) = default;

    // A new team whose event and name are stored already takes that row's id
    // and writes nothing (two writers importing one entry list store one row).
    void save(DB::Connection& connection) override;
    void refresh(DB::Connection& connection) override;
    std::ostream& write(std::ostream& out) const override;

    // --- the web server's queries: database errors reach the caller ----------
    // The teams with those ids, each once, in the server's order; no ids select nothing.
    static std::vector<Team> getAllFrom(DB::Connection& connection, const std::vector<std::int64_t>& team_ids);

    // Every team of the event, inactive ones included, in the server's order.
    static std::vector<Team> fromEvent(DB::Connection& connection, std::int64_t event_id);
    // The first team of the event with that name; empty when there is none.
    static std::optional<Team> fromEventAndTeamName(DB::Connection& connection, std::int64_t event_id,
                                                    std::string name);
    // A new active team created now and stored; team_id stays 0 when the insert fails.
    static Team create(DB::Connection& connection, std::int64_t car_id, std::int64_t event_id, std::string name,
                       std::int32_t team_no, std::string livery_name);

    std::int64_t team_id = 0;
    std::int64_t car_id = 0;
    std::int64_t event_id = 0;
    std::string name;
    std::int32_t team_no = 0; // 0 when the event uses no team numbers
    std::string livery_name;
    bool active = false;
    Util::TimePoint created_at{};
};

} // namespace Velmora::Model
