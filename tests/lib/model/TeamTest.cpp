/*
 * Checks Model::Team creation, saving, refreshing and its two finders, along with the JSON of Team
 * and TeamMember and TeamMember's save and refresh. create stamps created_at with the time of the
 * call and logs before it inserts. A refused insert leaves team_id at 0 rather than throwing. The
 * finders read NULL team_no and livery as empty values, treat only a stored 1 as active and keep
 * each event's teams apart. A NULL car_id makes fromEvent throw.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/Connection.hpp"
#include "model/Team.hpp"
#include "model/TeamMember.hpp"
#include "support/LogCapture.hpp"
#include "support/QueryText.hpp"
#include "RecordTestSupport.hpp"

using namespace Velmora;
using Model::Team;
using Model::TeamMember;
using TestSupport::LogCapture;
using TestSupport::queryText;

namespace {

// Unlike TestSupport::at, this takes one count: microseconds since the epoch.
Util::TimePoint at(std::int64_t micros)
{
    return Util::TimePoint{} + std::chrono::microseconds(micros);
}

// Sorted, so the checks do not depend on the order in which fromEvent returns teams.
std::vector<std::int64_t> teamIds(const std::vector<Team>& teams)
{
    std::vector<std::int64_t> ids;
    for (const Team& team : teams) {
        ids.push_back(team.team_id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

class TeamTest : public TestSupport::RecordTest {};

} // namespace

TEST_F(TeamTest, CreateStoresAnActiveTeamNow)
{
    LogCapture log;
    const auto before = Util::currentSqlTimestamp();
    // The arguments are car_id 7, event_id 3, the name, team_no 0 and the livery, as the stored
    // row below shows.
    const Team team = Team::create(connection, 7, 3, "Blue \"Fast\" Crew", 0, "livery_blue");
    const auto after = Util::currentSqlTimestamp();
    ASSERT_GT(team.team_id, 0);
    // The log line carries team_no, 0 here, not the database key.
    EXPECT_EQ(log.count(spdlog::level::info, "Creating Team #0 Blue \"Fast\" Crew"), 1u) << log.dump();
    EXPECT_TRUE(team.active);
    EXPECT_GE(team.created_at, before);
    EXPECT_LE(team.created_at, after) << "the time of the call, however long the insert took";
    // created_at round-trips exactly through formatSqlTimestamp, so the stored text equals the
    // formatted in-memory time.
    EXPECT_EQ(queryText(connection, "SELECT CONCAT_WS('|', team_id, event_id, name, team_no, car_id, livery_name, "
                                    "active, created_at) FROM `team`"),
              std::to_string(team.team_id) + "|3|Blue \"Fast\" Crew|0|7|livery_blue|1|" +
                  Util::formatSqlTimestamp(team.created_at));
}

TEST_F(TeamTest, CreateWithARefusedInsertReturnsKeyZero)
{
    // Every insert into team is refused with this server message.
    refuseAlways(database, "team", "INSERT", "team", {.message = "no teams today"});
    LogCapture log;
    const Team team = Team::create(connection, 7, 3, "Red", 12, "");
    EXPECT_EQ(team.team_id, 0);
    const auto lines = log.lines();
    // Exactly two lines: the "Creating" line, written before the attempt, and then a line carrying
    // the server's error.
    ASSERT_EQ(lines.size(), 2u) << log.dump();
    EXPECT_EQ(lines[0].text, "Creating Team #12 Red"); // logged before the attempt
    EXPECT_NE(lines[1].text.find("no teams today"), std::string::npos);
}

TEST_F(TeamTest, SaveAgainKeepsKeyAndCreationTime)
{
    Team team = Team::create(connection, 7, 3, "Green", 4, "livery_a");
    const auto key = team.team_id;
    const auto created = team.created_at;
    team.livery_name = "livery_b";
    team.car_id = 8;
    team.active = false;
    // The key is already set, so this save updates the row. active false is stored as 0, and
    // created_at keeps its first value.
    team.save(connection);
    EXPECT_EQ(team.team_id, key);
    EXPECT_EQ(queryText(connection, "SELECT CONCAT_WS('|', COUNT(*), MAX(car_id), MAX(livery_name), MAX(active), "
                                    "MAX(created_at)) FROM `team`"),
              "1|8|livery_b|0|" + Util::formatSqlTimestamp(created));

    Team reloaded;
    reloaded.team_id = key;
    reloaded.refresh(connection);
    EXPECT_EQ(reloaded.car_id, 8);
    EXPECT_EQ(reloaded.event_id, 3);
    EXPECT_EQ(reloaded.name, "Green");
    EXPECT_EQ(reloaded.team_no, 4);
    EXPECT_EQ(reloaded.livery_name, "livery_b");
    EXPECT_FALSE(reloaded.active);
    EXPECT_EQ(reloaded.created_at, created);
}

TEST_F(TeamTest, FindersReadNullsAndFlagsAndKeepEventsApart)
{
    // Team 6 repeats team 5, as writers could store it before the schema kept teams unique.
    database.execute("ALTER TABLE `team` DROP KEY team_event_name, ADD KEY team_event_name (event_id, name)");
    // The values follow the table's column order: team_id, event_id, name, team_no, car_id,
    // livery_name, active, created_at. Row 1 has a NULL team_no and livery, and rows 2 and 3 hold
    // active values 0 and 2.
    database.execute("INSERT INTO `team` VALUES "
                     "(1, 3, 'Alpha', NULL, 7, NULL, 1, '2024-05-01 10:00:00.000001'), "
                     "(2, 3, 'Beta', 5, 8, 'l', 0, '2024-05-01 10:00:00'), "
                     "(3, 3, 'Gamma', 6, 9, 'l', 2, '2024-05-01 10:00:00'), "
                     "(4, 4, 'Alpha', 1, 7, 'l', 1, '2024-05-01 10:00:00'), "
                     "(5, 5, 'Twin', 1, 7, 'l', 1, '2024-05-01 10:00:00'), "
                     "(6, 5, 'Twin', 2, 7, 'l', 1, '2024-05-01 10:00:00')");

    // An event with no teams gives an empty vector rather than an error.
    EXPECT_TRUE(Team::fromEvent(connection, 99).empty());
    const auto teams = Team::fromEvent(connection, 3);
    EXPECT_EQ(teamIds(teams), (std::vector<std::int64_t>{1, 2, 3})); // the inactive one included

    const auto alpha = Team::fromEventAndTeamName(connection, 3, "Alpha");
    ASSERT_TRUE(alpha);
    EXPECT_EQ(alpha->team_id, 1);
    EXPECT_EQ(alpha->team_no, 0); // NULL
    EXPECT_EQ(alpha->livery_name, "");
    EXPECT_TRUE(alpha->active);
    EXPECT_EQ(alpha->created_at, *Util::parseSqlTimestamp("2024-05-01 10:00:00.000001"));
    for (const Team& team : teams) {
        EXPECT_EQ(team.active, team.team_id == 1) << team.team_id; // a stored 2 is no 1
        if (team.team_id == 1) {
            EXPECT_EQ(team.toString(), alpha->toString());
        }
    }
    Team refreshed;
    refreshed.team_id = 1;
    refreshed.team_no = 9;
    // The preset team_no of 9 is replaced by 0 because the stored value is NULL.
    refreshed.refresh(connection);
    EXPECT_EQ(refreshed.team_no, 0);

    EXPECT_EQ(Team::fromEventAndTeamName(connection, 4, "Alpha")->team_id, 4);
    EXPECT_FALSE(Team::fromEventAndTeamName(connection, 4, "Beta")); // stored under another event
    // A name holding quotes and OR finds no row, because it is compared as one whole string.
    EXPECT_FALSE(Team::fromEventAndTeamName(connection, 3, "Alpha' OR '1'='1"));
    const auto twin = Team::fromEventAndTeamName(connection, 5, "Twin");
    ASSERT_TRUE(twin);
    // With two rows sharing event 5 and name "Twin", either one may be returned.
    EXPECT_TRUE(twin->team_id == 5 || twin->team_id == 6);

    database.execute("INSERT INTO `team` VALUES (7, 3, 'Broken', 1, 7, 'l', 1, '2024-05-01 10:00:00')");
    // car_id is first made nullable so a NULL can be stored; fromEvent then throws on that row.
    database.execute("ALTER TABLE `team` MODIFY car_id BIGINT NULL; UPDATE `team` SET car_id = NULL WHERE team_id = 7");
    EXPECT_THROW(Team::fromEvent(connection, 3), std::runtime_error);
}

// JSON follows member order (team_id, car_id, event_id, ...), which differs from the column order,
// and created_at is a bare number. 1714557600000001 µs is 2024-05-01 10:00:00.000001 UTC.
TEST(TeamJsonTest, DeclarationOrderAndBareTimes)
{
    Team team;
    team.team_id = 2;
    team.car_id = 7;
    team.event_id = 3;
    team.name = "Quote \" and \\";
    team.team_no = 12;
    team.livery_name = "livery";
    team.active = true;
    team.created_at = at(1714557600000001);
    EXPECT_EQ(team.toString(), "{\n  \"team_id\": 2\n, \"car_id\": 7\n, \"event_id\": 3\n"
                               ", \"name\": \"Quote \\\" and \\\\\"\n, \"team_no\": 12\n, \"livery_name\": \"livery\"\n"
                               ", \"active\": 1\n, \"created_at\": 1714557600000001\n}\n");
    EXPECT_EQ(nlohmann::json::parse(team.toString())["name"], team.name);

    // Fields not set keep their defaults: an empty role and active 0.
    TeamMember member;
    member.team_member_id = 4;
    member.user_id = 5;
    member.team_id = 2;
    member.created_at = at(17);
    EXPECT_EQ(member.toString(), "{\n  \"team_member_id\": 4\n, \"user_id\": 5\n, \"team_id\": 2\n, \"role\": \"\"\n"
                                 ", \"active\": 0\n, \"created_at\": 17\n}\n");
}

TEST_F(TeamTest, MemberSaveAndRefresh)
{
    TeamMember member;
    member.user_id = 5;
    member.team_id = 2;
    member.active = true;
    member.created_at = Util::currentSqlTimestamp();
    member.save(connection);
    ASSERT_GT(member.team_member_id, 0);
    // CONCAT returns NULL if role is NULL, so "[]" proves an empty string was stored.
    EXPECT_EQ(queryText(connection, "SELECT CONCAT_WS('|', team_id, user_id, CONCAT('[', role, ']'), active, "
                                    "created_at) FROM `team_member`"),
              "2|5|[]|1|" + Util::formatSqlTimestamp(member.created_at)); // empty role, not NULL

    member.active = false;
    member.save(connection);
    EXPECT_EQ(queryText(connection, "SELECT CONCAT_WS('|', COUNT(*), MAX(active)) FROM `team_member`"), "1|0");

    // Sets role to NULL outside the model, so refresh has to turn it into an empty string.
    database.execute("UPDATE `team_member` SET role = NULL, active = 1");
    TeamMember reloaded;
    reloaded.team_member_id = member.team_member_id;
    reloaded.role = "x";
    reloaded.refresh(connection);
    EXPECT_EQ(reloaded.user_id, 5);
    EXPECT_EQ(reloaded.team_id, 2);
    EXPECT_EQ(reloaded.role, "");
    EXPECT_TRUE(reloaded.active);
    EXPECT_EQ(reloaded.created_at, member.created_at);
}
