/*
 * Checks that Model::Session writes all eighteen of its columns, reads them back by their stored
 * rules and prints itself as JSON. raceSession gives every field a distinct non-default value, so
 * a column that is dropped or swapped changes the joined text that scalar reads back. Saving with
 * session_id 0 inserts a row and sets the key, and a second save updates that same row. Refresh
 * maps the stored type and is_finished values and turns NULLs into empty values. JSON output
 * leaves out race_server, and an out-of-range type throws after part of the text has been written.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/Session.hpp"
#include "support/LogCapture.hpp"
#include "RecordTestSupport.hpp"

using namespace Velmora;
using Model::Session;
using TestSupport::at;
using TestSupport::LogCapture;

namespace {

// Negative elapsed_ms checks signed storage, and the quoted name checks escaping. The two at()
// stamps for finish and last activity are one second apart, so a swap between those columns would
// show.
Session raceSession()
{
    Session s;
    s.event_id = 3;
    s.type = Session::RACE;
    s.track_time = "0";
    s.name = "Sunday \"Race\"";
    s.start_time = at(1700000000, 123456);
    s.duration_min = 90;
    s.elapsed_ms = -5000;
    s.laps = 12;
    s.weather = "3_clear";
    s.air_temp = 21.5f;
    s.road_temp = 30.25f;
    s.start_grip = 0.96f;
    s.current_grip = 0.985f;
    s.is_finished = true;
    s.finish_time = at(1700003600, 7);
    s.last_activity = at(1700003601, 8);
    s.http_port = 30000;
    s.race_server = "host/127.0.0.1:11000";
    return s;
}

// CONCAT_WS joins the columns with '|' so one string comparison checks all eighteen. It skips
// NULLs, so a column stored as NULL would drop out and shift every later field.
const char* const ALL_COLUMNS = "SELECT CONCAT_WS('|', event_id, type, track_time, name, start_time, duration_min, "
                                "elapsed_ms, laps, weather, air_temp, road_temp, start_grip, current_grip, "
                                "is_finished, finish_time, last_activity, http_port, race_server) FROM `session`";

class SessionTest : public TestSupport::RecordTest {};

} // namespace

TEST_F(SessionTest, SavesEveryColumnAndRefreshesThemBack)
{
    Session session = raceSession();
    // session_id is still 0 here, so save inserts a row and fills the key in from the new row.
    session.save(connection);
    ASSERT_GT(session.session_id, 0);
    // Type RACE is stored as 2 and is_finished as 1. at(1700000000, 123456) is stored as UTC
    // 2023-11-14 22:13:20.123456, keeping all six microsecond digits.
    EXPECT_EQ(scalar(ALL_COLUMNS), "3|2|0|Sunday \"Race\"|2023-11-14 22:13:20.123456|90|-5000|12|3_clear|"
                                   "21.5|30.25|0.96|0.985|1|2023-11-14 23:13:20.000007|2023-11-14 23:13:21.000008|"
                                   "30000|host/127.0.0.1:11000");

    Session reloaded;
    reloaded.session_id = session.session_id;
    // Only session_id is set on reloaded; refresh fills every other field from that row.
    reloaded.refresh(connection);
    EXPECT_EQ(reloaded.race_server, "host/127.0.0.1:11000");
    // Stored for the writers only: the session's JSON is as it always was.
    EXPECT_EQ(session.toString().find("race_server"), std::string::npos);
    EXPECT_EQ(session.toString().find("host/"), std::string::npos);
    // The two texts can match only because race_server, the one field not printed, round-tripped
    // as well.
    EXPECT_EQ(reloaded.toString(), session.toString());
}

TEST_F(SessionTest, SecondSaveUpdatesTheSameRowWithAllEighteenColumns)
{
    const auto logging = statementLoggingConnection();
    DB::Connection& debugConnection = *logging;
    Session session = raceSession();
    session.save(debugConnection);
    const auto key = session.session_id;

    // Capture starts after the first save, so only the statements of the second save are counted.
    LogCapture log;
    session.current_grip = 1.0f;
    session.save(debugConnection);
    EXPECT_EQ(session.session_id, key);
    // SET binds v0 to v17 for the eighteen columns, and the key comes last as v18. session_id
    // itself is never in the SET list.
    EXPECT_EQ(log.countContaining(spdlog::level::debug,
                                  "UPDATE `session` SET event_id=:v0, type=:v1, track_time=:v2, name=:v3, "
                                  "start_time=:v4, duration_min=:v5, elapsed_ms=:v6, laps=:v7, weather=:v8, "
                                  "air_temp=:v9, road_temp=:v10, start_grip=:v11, current_grip=:v12, "
                                  "is_finished=:v13, finish_time=:v14, last_activity=:v15, http_port=:v16, "
                                  "race_server=:v17 WHERE `session`.session_id=:v18"),
              1u)
        << log.dump();
    // A single row shows the second save updated the existing row rather than inserting a new one.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM `session`"), "1");
    EXPECT_EQ(scalar("SELECT current_grip FROM `session`"), "1");
}

TEST_F(SessionTest, ZeroTimesAreStoredAsTheEpochNotNull)
{
    Session session = raceSession();
    // A default TimePoint is the zero of its clock, which the row shows as the Unix epoch.
    session.start_time = {};
    session.finish_time = {};
    session.save(connection);
    EXPECT_EQ(scalar("SELECT CONCAT_WS('|', start_time, finish_time) FROM `session`"),
              "1970-01-01 00:00:00.000000|1970-01-01 00:00:00.000000");
}

TEST_F(SessionTest, GripsAreStoredWithSixSignificantDigits)
{
    Session session = raceSession();
    // 0.123456789f is stored as 0.123457 (six significant digits), and -1.0f as "-1" with no
    // trailing zeros. A negative grip is accepted.
    session.start_grip = 0.123456789f;
    session.current_grip = -1.0f;
    session.save(connection);
    EXPECT_EQ(scalar("SELECT CONCAT_WS('|', start_grip, current_grip) FROM `session`"), "0.123457|-1");
}

TEST_F(SessionTest, RefreshReadsStoredValuesByTheirRules)
{
    struct Case {
        const char* type;
        const char* isFinished;
        bool typeValid;
        Session::SESSION_TYPE expectedType;
        bool expectedFinished;
    };
    // Stored types 0, 1 and 2 map to the three session types, while 3 and -1 make refresh throw.
    // is_finished is true only for a stored 1, so NULL, 0 and 2 all read as false.
    const Case cases[] = {
        {"0", "NULL", true, Session::PRACTICE, false}, {"1", "0", true, Session::QUALIFYING, false},
        {"2", "1", true, Session::RACE, true},         {"2", "2", true, Session::RACE, false},
        {"3", "1", false, Session::PRACTICE, false},   {"-1", "1", false, Session::PRACTICE, false},
    };
    // Each case inserts its own row under the next key, so the rows never collide.
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("type ") + c.type + ", is_finished " + c.isFinished);
        ++id;
        // duration_min, elapsed_ms and the other columns left out take their column defaults. The
        // test below expects duration_min to read as 0.
        database.execute("INSERT INTO `session` (session_id, event_id, type, track_time, name, start_time, weather, "
                         "air_temp, road_temp, start_grip, current_grip, is_finished, finish_time, last_activity) "
                         "VALUES (" + std::to_string(id) + ", 9, " + c.type + ", NULL, 'stored', NULL, 'w', NULL, "
                         "NULL, NULL, NULL, " + c.isFinished + ", NULL, '2024-01-01 00:00:00')");
        // Starting from raceSession's values shows which fields refresh had already overwritten
        // when it threw.
        Session session = raceSession();
        session.session_id = id;
        if (!c.typeValid) {
            EXPECT_THROW(session.refresh(connection), std::out_of_range);
            // Fields are copied in order: event_id before the type, nothing after it.
            EXPECT_EQ(session.event_id, 9);
            EXPECT_EQ(session.name, "Sunday \"Race\"");
            EXPECT_TRUE(session.is_finished);
            continue;
        }
        session.refresh(connection);
        EXPECT_EQ(session.event_id, 9);
        EXPECT_EQ(session.type, c.expectedType);
        EXPECT_EQ(session.is_finished, c.expectedFinished);
        EXPECT_EQ(session.name, "stored");
        // NULL in the nullable columns gives their empty values.
        EXPECT_EQ(session.track_time, "");
        EXPECT_EQ(session.start_time, Util::TimePoint{});
        EXPECT_EQ(session.finish_time, Util::TimePoint{});
        EXPECT_EQ(session.air_temp, 0.0f);
        EXPECT_EQ(session.current_grip, 0.0f);
        EXPECT_EQ(session.duration_min, 0u);
        // '2024-01-01 00:00:00' is 1704067200 seconds after the epoch, read as UTC.
        EXPECT_EQ(session.last_activity, at(1704067200));
    }
}

// Fields come one per line, each after the first led by ", ". The type is written by name,
// is_finished as 1, and race_server not at all. start_time is quoted: 1700000000 seconds plus
// 123456 µs gives "1700000000123456". finish_time and last_activity stay bare numbers.
TEST(SessionJsonTest, WritesTypeNameAndQuotesOnlyTheStartTime)
{
    Session session = raceSession();
    session.session_id = 12;
    const std::string text = session.toString();
    EXPECT_EQ(text, "{\n"
                    "  \"session_id\": 12\n"
                    ", \"event_id\": 3\n"
                    ", \"type\": \"Race\"\n"
                    ", \"track_time\": \"0\"\n"
                    ", \"name\": \"Sunday \\\"Race\\\"\"\n"
                    ", \"start_time\": \"1700000000123456\"\n"
                    ", \"duration_min\": 90\n"
                    ", \"elapsed_ms\": -5000\n"
                    ", \"laps\": 12\n"
                    ", \"weather\": \"3_clear\"\n"
                    ", \"air_temp\": 21.5\n"
                    ", \"road_temp\": 30.25\n"
                    ", \"start_grip\": 0.96\n"
                    ", \"current_grip\": 0.985\n"
                    ", \"is_finished\": 1\n"
                    ", \"finish_time\": 1700003600000007\n"
                    ", \"last_activity\": 1700003601000008\n"
                    ", \"http_port\": 30000\n"
                    "}\n");
    // Parsing proves the text is valid JSON and that the escaped quotes in the name decode back to
    // the original.
    const auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json["name"], session.name);
    EXPECT_EQ(json["type"], "Race");
}

TEST(SessionJsonTest, TypeNamesAndAnOutOfRangeType)
{
    EXPECT_EQ(Session::SESSION_STR_MAP.at(Session::PRACTICE), "Practice");
    EXPECT_EQ(Session::SESSION_STR_MAP.at(Session::QUALIFYING), "Qualifying");
    EXPECT_EQ(Session::SESSION_STR_MAP.at(Session::RACE), "Race");

    // Both values lie outside the three named types.
    for (const std::int32_t bad : {3, -1}) {
        Session session = raceSession();
        session.type = static_cast<Session::SESSION_TYPE>(bad);
        std::ostringstream out;
        EXPECT_THROW(session.write(out), std::out_of_range);
        // write has already printed session_id and event_id when the type lookup throws, so the
        // stream keeps that partial object.
        EXPECT_EQ(out.str(), "{\n  \"session_id\": 0\n, \"event_id\": 3\n");
        // Cast to size_t, -1 becomes the largest index, so at() throws for it as it does for 3.
        EXPECT_THROW((void)Session::SESSION_TYPE_MAP.at(static_cast<std::size_t>(bad)), std::out_of_range);
    }
}
