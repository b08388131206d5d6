// What every result route shares: path values checked before any database
// work, sessions without rows answered with empty tables, and the test
// server refusing grouping statements that MySQL 8 would refuse.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ResultTestSupport.hpp"
#include "support/LogCapture.hpp"

using namespace Velmora;
using TestSupport::LogCapture;
using TestSupport::RecordedAnswer;
using TestSupport::routeRequest;
using TestSupport::statementsStartingWith;

namespace {

class ResultRoutesTest : public TestSupport::ResultTest {};

// The result routes with "{}" where the session id goes.
const std::vector<std::string> SESSION_ROUTES = {
    "/api/ac/session/{}/race/result/standings", "/api/ac/session/{}/qualifying/result/standings",
    "/api/ac/session/{}/practice/result/standings", "/api/ac/session/{}/race/result/laps",
    "/api/ac/session/{}/result/sectors", "/api/ac/session/{}/result/stints/team/5",
    "/api/ac/session/{}/result/stints/user/5/car/6",
};

// Replaces the first "{}". For a route without one, find returns npos and replace then throws
// std::out_of_range.
std::string withSession(const std::string& route, const std::string& value)
{
    std::string target = route;
    return target.replace(target.find("{}"), 2, value);
}

} // namespace

// Each value has letters, a sign or encoded characters, and the team, user and car parts are
// checked too. Every target must get 400 with no SELECT logged, so the path is checked before the
// database is reached.
TEST_F(ResultRoutesTest, PathValuesThatAreNotNumbersAreRefusedBeforeAnyStatement)
{
    std::vector<std::string> targets;
    for (const std::string& route : SESSION_ROUTES) {
        // "-1" and "+1" are refused as well: a sign is not accepted.
        for (const std::string value : {"abc", "12a", "x1", "7x", "-1", "+1", "1%200"}) {
            targets.push_back(withSession(route, value));
        }
    }
    for (const std::string target : {"/api/ac/session/1/result/stints/team/t",
                                     "/api/ac/session/1/result/stints/user/5/car/-6",
                                     "/api/ac/session/1/result/stints/user/u/car/6"}) {
        targets.push_back(target);
    }
    for (const std::string& target : targets) {
        // A fresh capture for each target, so each count covers that request alone.
        LogCapture log;
        EXPECT_EQ(routeRequest(target).status, 400u) << target;
        EXPECT_EQ(statementsStartingWith(log, "SELECT"), 0u) << target;
    }
}

// Twenty nines exceed the largest 64-bit value, signed or unsigned. Such digits-only values are
// answered with 500, not the 400 given to malformed ones.
TEST_F(ResultRoutesTest, NumbersBeyondSixtyFourBitsFailTheRequest)
{
    for (const std::string& route : SESSION_ROUTES) {
        EXPECT_EQ(routeRequest(withSession(route, std::string(20, '9'))).status, 500u) << route;
    }
    EXPECT_EQ(routeRequest("/api/ac/session/1/result/stints/user/1/car/" + std::string(20, '9')).status, 500u);
}

// Session 404 has no rows, so each table comes back empty. The stints answers still echo the
// requested ids, with car_id -1 for the team.
TEST_F(ResultRoutesTest, ASessionWithoutRowsAnswersEmptyTables)
{
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"/api/ac/session/404/race/result/standings", "{\"status\":\"success\", \"standings\":[]}"},
        {"/api/ac/session/404/qualifying/result/standings", "{\"status\":\"success\", \"standings\":[]}"},
        {"/api/ac/session/404/practice/result/standings", "{\"status\":\"success\", \"standings\":[]}"},
        {"/api/ac/session/404/race/result/laps", "{\"status\":\"success\", \"laps\":[]}"},
        {"/api/ac/session/404/result/sectors",
         "{\"status\":\"success\", \"sectors\":{  \"sector1\":[], \"sector2\":[], \"sector3\":[]}}"},
        {"/api/ac/session/404/result/stints/team/5",
         "{\"status\":\"success\", \"stints\":{\"team_id\":5,\"car_id\":-1,\"stints\":[]}}"},
        {"/api/ac/session/404/result/stints/user/5/car/6",
         "{\"status\":\"success\", \"stints\":{\"user_id\":5,\"car_id\":6,\"stints\":[]}}"},
    };
    for (const auto& [target, text] : expected) {
        const RecordedAnswer answer = routeRequest(target);
        EXPECT_EQ(answer.status, 200u) << target;
        EXPECT_EQ(answer.text(), text) << target;
    }
}

// The session, team and member ids are renumbered to six-digit values, and no logged SELECT may
// contain any of them in its text, so every value must go in as a bound parameter.
TEST_F(ResultRoutesTest, EveryValueReachesTheDatabaseBound)
{
    // Ids that no statement text could hold by chance.
    const std::string sessionId = "876543";
    const std::string teamId = "765432";
    const std::string userId = "654321";
    const std::string memberId = "543210";
    const std::string carId = "432109";
    const auto team = teamSession();
    database.execute("UPDATE `session` SET session_id=" + sessionId + " WHERE session_id=" + id(team.session) +
                     "; UPDATE `team` SET team_id=" + teamId + " WHERE team_id=" + id(team.red));
    // The member is made after the renumbering, so it refers to the new team id.
    rows.member(std::stoll(teamId), std::stoll(userId));
    database.execute("UPDATE `team_member` SET team_member_id=" + memberId);
    stint(std::stoll(sessionId), std::stoll(userId), std::stoll(carId), {{90000}}, std::stoll(memberId));

    LogCapture log;
    for (const std::string& route : SESSION_ROUTES) {
        EXPECT_EQ(routeRequest(withSession(route, sessionId)).status, 200u) << route;
    }
    const std::string prefix = "/api/ac/session/" + sessionId + "/result/stints/";
    EXPECT_EQ(okValue(prefix + "team/" + teamId, "stints")["stints"].size(), 1u);
    EXPECT_EQ(okValue(prefix + "user/" + userId + "/car/" + carId, "stints")["stints"].size(), 1u);
    std::size_t statements = 0;
    for (const auto& line : log.lines()) {
        // Only debug-level lines that start with SELECT count as statements.
        if (line.level != spdlog::level::debug || line.text.rfind("SELECT", 0) != 0) {
            continue;
        }
        ++statements;
        for (const std::string& value : {sessionId, teamId, userId, memberId, carId}) {
            EXPECT_EQ(line.text.find(value), std::string::npos) << line.text;
        }
    }
    // Seven session routes plus the two stints requests. Without this lower bound, logging no
    // statements at all would pass the loop above.
    EXPECT_GE(statements, SESSION_ROUTES.size() + 2);
}

TEST_F(ResultRoutesTest, TheTestServerRefusesGroupingsThatMySql8Refuses)
{
    // The global sql_mode must contain ONLY_FULL_GROUP_BY, and a query that selects car_id while
    // grouping only by user_id must then be refused.
    EXPECT_NE(scalar("SELECT @@GLOBAL.sql_mode").find("ONLY_FULL_GROUP_BY"), std::string::npos)
        << "start the test server with scripts/db, which sets the mode";
    EXPECT_THROW(scalar("SELECT user_id, car_id FROM `session_stint` GROUP BY user_id"), std::runtime_error);
}
