#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "db/Connection.hpp"

// Before schema 1.3, writers that saw a driver, car, track layout, event, team
// or team membership at the same instant could each store it. The step from
// 1.2 to 1.3 makes each of those unique; this merges what a database already
// holds twice, so the unique keys can be added.
namespace Velmora::DBMigration {

// Of each set of rows with one natural key (a driver's Steam id, a car's
// folder name, a layout's track and layout names, an event's name, layout
// and team flag, a team's event and name, a membership's team and driver)
// keeps the row with the lowest id: every reference to the others (in rows
// and in session-feed details) is moved to it, a team or membership stays
// active when any of its copies was, and the others are deleted. Layouts go
// before events and events before teams, as merging one can make copies of
// the next. One transaction; each merged row is logged. Errors reach the
// caller with the transaction rolled back.
void mergeDuplicateRows(DB::Connection& connection);

// Replaced ids by kind: the references a session-feed detail holds.
struct IdReplacements {
    std::map<std::int64_t, std::int64_t> users;
    std::map<std::int64_t, std::int64_t> teams;
    std::map<std::int64_t, std::int64_t> cars;
    bool empty() const { return users.empty() && teams.empty() && cars.empty(); }
};

// `detail` (a feed entry's JSON object) with the ids of its "user_id",
// "team_id" and "car_id" members (also with a suffix "_<n>") replaced as
// `replacements` says, byte for byte the same otherwise; text inside strings
// (a chat message) is never taken for a member.
std::string replaceReferencedIds(std::string_view detail, const IdReplacements& replacements);

} // namespace Velmora::DBMigration
