/*
 * Checks `SessionFeed` from text to storage. The detail builders write one JSON object per event
 * kind, using `addUserRef` and `addCarRef` for the id keys. The chat filter decides whether a
 * message is stored at all. `create` and the `save…` helpers insert entries, `refresh` reads them
 * back and validates the stored type, and `toString` embeds the detail as raw JSON. Tests that
 * build text need no database and use plain `TEST`. Tests that store entries use `RecordTest`, so
 * each gets an empty database.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "model/SessionFeed.hpp"
#include "support/LogCapture.hpp"
#include "RecordTestSupport.hpp"

using namespace Velmora;
using Model::SessionFeed;
using TestSupport::at;
using TestSupport::LogCapture;

namespace {

class SessionFeedTest : public TestSupport::RecordTest {};

// Runs `addUserRef` against a string stream and returns what it wrote, so the fragment can be
// compared as plain text.
std::string userRef(std::int32_t index, std::int64_t team, std::int64_t user)
{
    std::ostringstream out;
    SessionFeed::addUserRef(out, index, team, user);
    return out.str();
}

std::string carRef(std::int32_t index, std::int64_t car)
{
    std::ostringstream out;
    SessionFeed::addCarRef(out, index, car);
    return out.str();
}

} // namespace

// Index 0 gives bare keys; any other index, even -1 for cars, appends "_" and the index. A team is
// written only when it is above 0, after ", " (comma and space). Team 9000000000 is written in
// full, so the team value is not narrowed to 32 bits.
TEST(SessionFeedDetailTest, ReferencesCarryASuffixAndATeamOnlyAboveZero)
{
    struct Case {
        std::int32_t index;
        std::int64_t team;
        const char* expected;
    };
    const Case cases[] = {
        {0, 0, R"("user_id":42)"},
        {0, -1, R"("user_id":42)"},
        {0, 5, R"("user_id":42, "team_id":5)"},
        {2, 0, R"("user_id_2":42)"},
        {2, 5, R"("user_id_2":42, "team_id_2":5)"},
        {1, 9000000000, R"("user_id_1":42, "team_id_1":9000000000)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(userRef(c.index, c.team, 42), c.expected) << c.index << " " << c.team;
    }
    EXPECT_EQ(carRef(0, 7), R"("car_id":7)");
    EXPECT_EQ(carRef(2, 7), R"("car_id_2":7)");
    EXPECT_EQ(carRef(-1, 7), R"("car_id_-1":7)");
}

// Every layout the web server and the browsers parse, with and without teams.
TEST(SessionFeedDetailTest, EveryKindIsLaidOutByteForByte)
{
    struct Case {
        const char* kind;
        std::string detail;
        const char* expected;
    };
    // `speed` is truncated toward zero: 87.9 gives 87 and -3.9 gives -3. `nsp` keeps six
    // significant digits: 0.123456789 gives 0.123457, while 1.0 and 0.0 print as 1 and 0. A driver
    // swap with a team writes that team for both users. A negative team is left out. `pit_time`
    // 5000000000 is written in full, and an empty tyre name stays "".
    const Case cases[] = {
        {"collision with car", SessionFeed::collisionWithCarDetail(0, 11, 0, 12, 7, 8, 87.9f, 0.5f),
         R"({"user_id_1":11,"user_id_2":12,"car_id_1":7,"car_id_2":8,"speed":87,"nsp":0.5})"},
        {"collision with car, teams", SessionFeed::collisionWithCarDetail(3, 11, 4, 12, 7, 8, 87.9f, 0.5f),
         R"({"user_id_1":11, "team_id_1":3,"user_id_2":12, "team_id_2":4,"car_id_1":7,"car_id_2":8,"speed":87,"nsp":0.5})"},
        {"collision with car, one team", SessionFeed::collisionWithCarDetail(0, 11, 4, 12, 7, 8, 1.0f, 1.0f),
         R"({"user_id_1":11,"user_id_2":12, "team_id_2":4,"car_id_1":7,"car_id_2":8,"speed":1,"nsp":1})"},
        {"collision with environment",
         SessionFeed::collisionWithEnvironmentDetail(0, 11, 42.7f, 7, 0.123456789f),
         R"({"user_id":11,"speed":42,"car_id":7,"nsp":0.123457})"},
        {"collision with environment, team", SessionFeed::collisionWithEnvironmentDetail(3, 11, -3.9f, 7, 0.0f),
         R"({"user_id":11, "team_id":3,"speed":-3,"car_id":7,"nsp":0})"},
        {"driver and car", SessionFeed::driverCarDetail(0, 11, 7), R"({"user_id":11,"car_id":7})"},
        {"driver and car, team", SessionFeed::driverCarDetail(3, 11, 7), R"({"user_id":11, "team_id":3,"car_id":7})"},
        {"driver and car, negative team", SessionFeed::driverCarDetail(-3, 11, 7), R"({"user_id":11,"car_id":7})"},
        {"best lap", SessionFeed::lapTimeDetail(0, 11, 7, 93456), R"({"user_id":11,"car_id":7,"lap_time":93456})"},
        {"best lap, team", SessionFeed::lapTimeDetail(3, 11, 7, 93456),
         R"({"user_id":11, "team_id":3,"car_id":7,"lap_time":93456})"},
        {"driver swap", SessionFeed::driverSwapDetail(0, 11, 12, 7),
         R"({"user_id_1":11,"user_id_2":12,"car_id":7})"},
        {"driver swap, team", SessionFeed::driverSwapDetail(3, 11, 12, 7),
         R"({"user_id_1":11, "team_id_1":3,"user_id_2":12, "team_id_2":3,"car_id":7})"},
        {"chat", SessionFeed::chatDetail(0, 11, "hi all"), R"({"user_id":11,"msg":"hi all"})"},
        {"chat, team", SessionFeed::chatDetail(3, 11, "hi all"), R"({"user_id":11, "team_id":3,"msg":"hi all"})"},
        {"pit exit", SessionFeed::pitExitDetail(0, 11, 7, 5000000000),
         R"({"user_id":11,"car_id":7,"pit_time":5000000000})"},
        {"pit exit, team", SessionFeed::pitExitDetail(3, 11, 7, 23500),
         R"({"user_id":11, "team_id":3,"car_id":7,"pit_time":23500})"},
        {"tyre change", SessionFeed::tyreChangedDetail(0, 11, 7, "SM", "H"),
         R"({"user_id":11,"car_id":7,"old_t":"SM","new_t":"H"})"},
        {"tyre change, team", SessionFeed::tyreChangedDetail(3, 11, 7, "", "SV"),
         R"({"user_id":11, "team_id":3,"car_id":7,"old_t":"","new_t":"SV"})"},
    };
    // `SCOPED_TRACE` labels any failure with the case's kind. Each detail must also parse as a
    // JSON object, not only match byte for byte.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(c.detail, c.expected);
        EXPECT_TRUE(nlohmann::json::parse(c.detail).is_object());
    }
}

TEST(SessionFeedDetailTest, TextsFromOutsideStayValidJson)
{
    const std::string hostile = "say \"hi\" \\ \n\t\x01 caf\xC3\xA9 \xF0\x9F\x8F\x8E }";
    const std::string chat = SessionFeed::chatDetail(0, 11, hostile);
    EXPECT_EQ(chat, "{\"user_id\":11,\"msg\":\"say \\\"hi\\\" \\\\ \\n\\t\\u0001 caf\xC3\xA9 \xF0\x9F\x8F\x8E }\"}");
    EXPECT_EQ(nlohmann::json::parse(chat)["msg"], hostile);

    const auto tyres = nlohmann::json::parse(SessionFeed::tyreChangedDetail(0, 11, 7, "a\"b", "c\\d"));
    EXPECT_EQ(tyres["old_t"], "a\"b");
    EXPECT_EQ(tyres["new_t"], "c\\d");
}

// Float speeds are turned into 32-bit integers without undefined overflow. NaN and infinity give
// 0, while finite values beyond the range clamp to the int32 maximum or minimum.
TEST(SessionFeedDetailTest, ImpactSpeedsOutsideTheIntegerRangeDoNotOverflow)
{
    const auto speed = [](float value) {
        return nlohmann::json::parse(SessionFeed::collisionWithEnvironmentDetail(0, 1, value, 2, 0.5f))["speed"];
    };
    EXPECT_EQ(speed(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(speed(std::numeric_limits<float>::infinity()), 0);
    EXPECT_EQ(speed(1e20f), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(speed(-1e20f), std::numeric_limits<std::int32_t>::min());
}

// A message is dropped if it starts with "/" or contains the lowercase "/admin" anywhere. Only a
// message containing "/admin" logs the info line. Matching is case-sensitive, so "/ADMIN" after
// other text is stored. Empty text is stored.
TEST_F(SessionFeedTest, ChatFilter)
{
    struct Case {
        const char* message;
        bool stored;
        bool adminLogged;
    };
    const Case cases[] = {
        {"/admin", false, true},
        {"please give me /admin", false, true},
        {"/admin now", false, true},
        {"/help", false, false},
        {"/", false, false},
        {"", true, false},
        {"hello", true, false},
        {"a/b and /ADMIN", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("message \"") + c.message + "\"");
        // The table is emptied and a new log capture is opened for each case. The count and column
        // checks then see only this message's row and lines.
        database.execute("DELETE FROM `session_feed`");
        LogCapture log;
        const auto before = Util::currentSqlTimestamp();
        const SessionFeed entry = SessionFeed::saveUserChatDetail(connection, 4, 5, 11, c.message);
        EXPECT_EQ(log.count(spdlog::level::info, "Admin access requested through chat"), c.adminLogged ? 1u : 0u);
        // The admin line is the only log output; every other message logs nothing.
        EXPECT_EQ(log.lines().size(), c.adminLogged ? 1u : 0u) << log.dump();
        EXPECT_GE(entry.time, before);
        EXPECT_LE(entry.time, Util::currentSqlTimestamp());
        // A dropped message still returns an entry with a current time, but with key 0, session 0,
        // the `COLLISION_WITH_CAR` type, empty detail and no row.
        if (!c.stored) {
            EXPECT_EQ(entry.session_feed_id, 0);
            EXPECT_EQ(entry.session_id, 0);
            EXPECT_EQ(entry.type, SessionFeed::COLLISION_WITH_CAR);
            EXPECT_EQ(entry.detail, "");
            EXPECT_EQ(scalar("SELECT COUNT(*) FROM `session_feed`"), "0");
            continue;
        }
        // Building the expected detail by plain concatenation works only because none of these
        // messages needs escaping.
        const std::string detail = std::string(R"({"user_id":11, "team_id":5,"msg":")") + c.message + "\"}";
        EXPECT_GT(entry.session_feed_id, 0);
        EXPECT_EQ(entry.session_id, 4);
        EXPECT_EQ(entry.type, SessionFeed::CHAT);
        EXPECT_EQ(entry.detail, detail);
        // `CONCAT_WS` shows the stored columns: session 4, type column 7 for `CHAT`, and the
        // detail text unchanged.
        EXPECT_EQ(scalar("SELECT CONCAT_WS('|', session_feed_id, session_id, type, detail) FROM `session_feed`"),
                  std::to_string(entry.session_feed_id) + "|4|7|" + detail);
        EXPECT_EQ(nlohmann::json::parse(detail)["msg"], c.message);
    }
}

// Type `TYRE_CHANGE` is stored as 16. The embedded quote in the new tyre name is escaped in the
// stored detail.
TEST_F(SessionFeedTest, TyreChangeIsStoredWithItsDetail)
{
    const auto before = Util::currentSqlTimestamp();
    const SessionFeed entry = SessionFeed::saveTyreChangedDetail(connection, 4, 0, 11, 7, "SM", "H \"wet\"");
    ASSERT_GT(entry.session_feed_id, 0);
    EXPECT_EQ(entry.type, SessionFeed::TYRE_CHANGE);
    EXPECT_EQ(scalar("SELECT CONCAT_WS('|', session_id, type, detail) FROM `session_feed`"),
              R"(4|16|{"user_id":11,"car_id":7,"old_t":"SM","new_t":"H \"wet\""})");

    // Only the key is set, so every value the checks see must come from the row through `refresh`.
    SessionFeed reloaded;
    reloaded.session_feed_id = entry.session_feed_id;
    reloaded.refresh(connection);
    EXPECT_EQ(reloaded.session_id, 4);
    EXPECT_EQ(reloaded.type, SessionFeed::TYRE_CHANGE);
    EXPECT_EQ(reloaded.detail, entry.detail);
    // Equal times show that `time` keeps its microseconds through the insert and the read.
    EXPECT_EQ(reloaded.time, entry.time); // microseconds survive the round trip
    EXPECT_GE(reloaded.time, before);
}

// `refuseInserts` makes the server reject the insert. `create` does not throw and logs the refusal
// once at critical. It returns an entry with key 0 that still carries its session id, and it
// leaves no transaction open.
TEST_F(SessionFeedTest, RefusedInsertGivesAnEntryWithKeyZero)
{
    refuseInserts("session_feed");
    LogCapture log;
    const SessionFeed entry =
        SessionFeed::create(connection, 4, SessionFeed::PIT_ENTRY, SessionFeed::driverCarDetail(0, 11, 7));
    EXPECT_EQ(entry.session_feed_id, 0);
    EXPECT_EQ(entry.session_id, 4);
    EXPECT_EQ(log.countContaining(spdlog::level::critical, "refused by the test"), 1u) << log.dump();
    EXPECT_FALSE(connection.inTransaction());
}

// Rows are inserted directly with type numbers 8, 9, 10, 13 and 14, which `refresh` maps to the
// `UNUSED_*` values, and with a NULL detail.
TEST_F(SessionFeedTest, RefreshChecksTheStoredType)
{
    database.execute("INSERT INTO `session_feed` (session_feed_id, session_id, type, detail, time) VALUES "
                     "(1, 4, 8, NULL, '2024-01-01 00:00:00.5'), (2, 4, 9, '{}', '2024-01-01 00:00:00'), "
                     "(3, 4, 10, '{}', '2024-01-01 00:00:00'), (4, 4, 13, '{}', '2024-01-01 00:00:00'), "
                     "(5, 4, 14, '{}', '2024-01-01 00:00:00'), (6, 5, 17, '{}', '2024-01-01 00:00:00'), "
                     "(7, 5, -1, '{}', '2024-01-01 00:00:00')");
    const SessionFeed::FEED_TYPE unnamed[] = {SessionFeed::UNUSED_8, SessionFeed::UNUSED_9, SessionFeed::UNUSED_10,
                                              SessionFeed::UNUSED_13, SessionFeed::UNUSED_14};
    // Each entry's `detail` starts as "kept?", so the check proves `refresh` overwrites it, NULL
    // included.
    for (std::int64_t id = 1; id <= 5; ++id) {
        SessionFeed entry;
        entry.session_feed_id = id;
        entry.detail = "kept?";
        entry.refresh(connection);
        EXPECT_EQ(entry.type, unnamed[id - 1]);
        EXPECT_EQ(entry.detail, id == 1 ? "" : "{}"); // NULL reads as empty text
    }
    // Types 17 and -1 make `refresh` throw `std::out_of_range`. By then `session_id` has been
    // copied, but `detail` and `time` keep their earlier values.
    for (const std::int64_t id : {6, 7}) {
        SessionFeed entry;
        entry.session_feed_id = id;
        entry.detail = "kept";
        EXPECT_THROW(entry.refresh(connection), std::out_of_range);
        EXPECT_EQ(entry.session_id, 5); // copied before the type
        EXPECT_EQ(entry.detail, "kept");
        EXPECT_EQ(entry.time, Util::TimePoint{});
    }
}

// `toString` writes `detail` as the raw object it holds, not as a quoted string. `time` is written
// as microseconds since the epoch: `at(1700000000, 42)` gives 1700000000000042.
TEST(SessionFeedJsonTest, DetailIsWrittenAsTheObjectItHolds)
{
    SessionFeed entry(4, SessionFeed::TYRE_CHANGE, SessionFeed::tyreChangedDetail(3, 11, 7, "S\"M", "H"),
                      at(1700000000, 42));
    entry.session_feed_id = 99;
    const std::string text = entry.toString();
    EXPECT_EQ(text, "{\n"
                    "  \"session_feed_id\": 99\n"
                    ", \"session_id\": 4\n"
                    ", \"type\": 16\n"
                    ", \"detail\": {\"user_id\":11, \"team_id\":3,\"car_id\":7,\"old_t\":\"S\\\"M\",\"new_t\":\"H\"}\n"
                    ", \"time\": 1700000000000042\n"
                    "}\n");
    EXPECT_EQ(nlohmann::json::parse(text)["detail"]["old_t"], "S\"M");

    // The system never stores an empty detail, but the JSON must stay valid if one turns up.
    entry.detail.clear();
    // With empty detail text the output must still parse, and `detail` must come out as JSON null.
    const auto json = nlohmann::json::parse(entry.toString());
    EXPECT_TRUE(json["detail"].is_null());
}
