#pragma once

// Small result-table fixtures stored through the records' own save, for the
// tests of the web server's queries and handlers:
//
//     RecordFixtures rows(connection);
//     const auto event = rows.event("Cup");
//     const auto race = rows.session(event, Model::Session::RACE);
//     const auto stint = rows.stint(race, rows.user("Ann"), rows.car("Car A"), 3);
//     rows.lap(stint, 90000);
//
// Every builder returns the saved record (its key set) and fails the test when
// the insert did not take.

#include <chrono>
#include <cstdint>
#include <string>

#include "db/Connection.hpp"
#include "model/Car.hpp"
#include "model/Event.hpp"
#include "model/Session.hpp"
#include "model/SessionStint.hpp"
#include "model/StintLap.hpp"
#include "model/Team.hpp"
#include "model/TeamMember.hpp"
#include "model/TrackConfig.hpp"
#include "model/User.hpp"
#include "util/Util.hpp"

namespace Velmora::TestSupport {

// A name that JSON must escape or carry intact: a double quote, a backslash,
// control characters and a 4-byte UTF-8 character (U+1F3C1).
inline const std::string TRICKY_NAME = "Q\"uote \\ back\x01slash\ttab\nline \xF0\x9F\x8F\x81 flag";

class RecordFixtures {
public:
    explicit RecordFixtures(DB::Connection& connection) : connection_(connection) {}

    Model::TrackConfig track(const std::string& displayName, std::int32_t length = 5000);
    Model::Event event(const std::string& name, bool teamEvent = false, std::int64_t trackConfigId = 0);
    // A session whose last activity was `idle` ago (now by default).
    Model::Session session(std::int64_t eventId, Model::Session::SESSION_TYPE type = Model::Session::RACE,
                           bool finished = false, std::chrono::microseconds idle = std::chrono::microseconds{0});
    Model::User user(const std::string& name, const std::string& country = "DE");
    Model::Car car(const std::string& displayName, const std::string& name = "");
    Model::Team team(std::int64_t eventId, std::int64_t carId, const std::string& name, std::int32_t teamNo = 1);
    Model::TeamMember member(std::int64_t teamId, std::int64_t userId, bool active = true,
                             const std::string& role = "");
    Model::SessionStint stint(std::int64_t sessionId, std::int64_t userId, std::int64_t carId, std::int32_t laps = 0);
    Model::StintLap lap(std::int64_t stintId, std::int32_t time);

private:
    template <typename Record>
    Record saved(Record record, std::int64_t Record::*key);

    DB::Connection& connection_;
};

} // namespace Velmora::TestSupport
