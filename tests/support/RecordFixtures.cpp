#include "support/RecordFixtures.hpp"

#include <atomic>

#include <gtest/gtest.h>

namespace Velmora::TestSupport {

namespace {

// Drivers, cars and layouts are unique by their natural key (Steam id, folder
// name, track and layout names): each fixture row gets one of its own.
std::int64_t nextSerial()
{
    static std::atomic<std::int64_t> serial{0};
    return ++serial;
}

} // namespace

template <typename Record>
Record RecordFixtures::saved(Record record, std::int64_t Record::*key)
{
    record.save(connection_);
    EXPECT_GT(record.*key, 0) << "the fixture row was not stored: " << record.toString();
    return record;
}

Model::TrackConfig RecordFixtures::track(const std::string& displayName, std::int32_t length)
{
    Model::TrackConfig track(0, "track_" + std::to_string(nextSerial()), "layout", displayName, "Italy", "Monza",
                             length);
    return saved(track, &Model::TrackConfig::track_config_id);
}

Model::Event RecordFixtures::event(const std::string& name, bool teamEvent, std::int64_t trackConfigId)
{
    Model::Event event(0);
    event.name = name;
    event.server_name = "server of " + name;
    event.team_event = teamEvent;
    event.track_config_id = trackConfigId;
    return saved(event, &Model::Event::event_id);
}

Model::Session RecordFixtures::session(std::int64_t eventId, Model::Session::SESSION_TYPE type, bool finished,
                                       std::chrono::microseconds idle)
{
    Model::Session session(0);
    session.event_id = eventId;
    session.type = type;
    session.name = std::string(Model::Session::SESSION_STR_MAP.at(static_cast<std::size_t>(type)));
    session.track_time = "0";
    session.weather = "3_clear";
    session.air_temp = 21.5f;
    session.road_temp = 30.25f;
    session.start_time = Util::currentSqlTimestamp() - idle - std::chrono::minutes(30);
    session.finish_time = session.start_time;
    session.last_activity = Util::currentSqlTimestamp() - idle;
    session.is_finished = finished;
    return saved(session, &Model::Session::session_id);
}

Model::User RecordFixtures::user(const std::string& name, const std::string& country)
{
    Model::User user(0, name, "", 76561190000000000 + nextSerial(), country);
    return saved(user, &Model::User::user_id);
}

Model::Car RecordFixtures::car(const std::string& displayName, const std::string& name)
{
    Model::Car car(0, displayName, name.empty() ? "car_" + std::to_string(nextSerial()) : name, "Maker", "GT3");
    return saved(car, &Model::Car::car_id);
}

Model::Team RecordFixtures::team(std::int64_t eventId, std::int64_t carId, const std::string& name,
                                 std::int32_t teamNo)
{
    Model::Team team;
    team.event_id = eventId;
    team.car_id = carId;
    team.name = name;
    team.team_no = teamNo;
    team.livery_name = "livery_" + std::to_string(teamNo);
    team.active = true;
    team.created_at = Util::currentSqlTimestamp();
    return saved(team, &Model::Team::team_id);
}

Model::TeamMember RecordFixtures::member(std::int64_t teamId, std::int64_t userId, bool active,
                                         const std::string& role)
{
    Model::TeamMember member;
    member.team_id = teamId;
    member.user_id = userId;
    member.active = active;
    member.role = role;
    member.created_at = Util::currentSqlTimestamp();
    return saved(member, &Model::TeamMember::team_member_id);
}

Model::SessionStint RecordFixtures::stint(std::int64_t sessionId, std::int64_t userId, std::int64_t carId,
                                          std::int32_t laps)
{
    Model::SessionStint stint(0);
    stint.session_id = sessionId;
    stint.user_id = userId;
    stint.car_id = carId;
    stint.game_car_id = 1;
    stint.laps = laps;
    stint.valid_laps = laps;
    return saved(stint, &Model::SessionStint::session_stint_id);
}

Model::StintLap RecordFixtures::lap(std::int64_t stintId, std::int32_t time)
{
    Model::StintLap lap(0);
    lap.stint_id = stintId;
    lap.sector_1 = time / 3;
    lap.sector_2 = time / 3;
    lap.sector_3 = time - 2 * (time / 3);
    lap.grip = 0.98f;
    lap.tyre = "M";
    lap.time = time;
    lap.max_speed = 250;
    lap.avg_speed = 160;
    return saved(lap, &Model::StintLap::stint_lap_id);
}

} // namespace Velmora::TestSupport
