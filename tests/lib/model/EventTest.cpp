/*
 * Checks the Event record against a live database connection from the shared record fixture. Save
 * inserts and then updates one row, refresh reads a row back and turns stored numbers into flags,
 * the finder picks a row by name, track layout and team flag, and toString writes a fixed JSON
 * layout. Stored rows are compared as one pipe-joined text built by the server, so a single string
 * check covers every column and its order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/Connection.hpp"
#include "model/Event.hpp"
#include "support/LogCapture.hpp"
#include "support/QueryText.hpp"
#include "RecordTestSupport.hpp"

using namespace Velmora;
using Model::Event;
using TestSupport::LogCapture;
using TestSupport::queryText;

namespace {

// Builds an event with differing values across its columns: the server name holds a double quote
// and a backslash so both SQL binding and JSON escaping are exercised, and the flags mix true and
// false so a swapped column shows up in the joined text.
Event sampleEvent()
{
    Event event;
    event.track_config_id = 3;
    event.server_name = "Server \"A\" \\ B";
    event.name = "Sunday Cup";
    event.team_event = true;
    event.active = true;
    event.livery_preview = false;
    event.use_number = true;
    event.practice_duration = -1;
    event.quali_duration = -1;
    event.race_duration = 12;
    event.race_duration_type = true;
    event.race_wait_time = 60;
    event.race_extra_laps = 1;
    event.reverse_grid_positions = 8;
    return event;
}

// Lists every stored column except event_id in table order; the expected strings in the tests
// below follow the same order, so adding a column means changing both.
const char* const ALL_COLUMNS = "SELECT CONCAT_WS('|', track_config_id, server_name, name, team_event, active, "
                                "livery_preview, use_number, practice_duration, quali_duration, race_duration, "
                                "race_duration_type, race_wait_time, race_extra_laps, reverse_grid_positions) "
                                "FROM `event`";

class EventTest : public TestSupport::RecordTest {};

} // namespace

TEST_F(EventTest, SaveWritesEveryColumnAndUpdatesTheSameRow)
{
    Event event = sampleEvent();
    event.save(connection);
    // The first save has no key, so it inserts and takes the generated key, which must be
    // positive.
    ASSERT_GT(event.event_id, 0);
    // Flags come back as 1 and 0, and the quote and backslash are stored verbatim, so no escaping
    // reaches the column.
    EXPECT_EQ(queryText(connection, ALL_COLUMNS), "3|Server \"A\" \\ B|Sunday Cup|1|1|0|1|-1|-1|12|1|60|1|8");

    const auto key = event.event_id;
    event.race_duration = 45;
    event.race_duration_type = false;
    event.name.clear();
    event.server_name.clear();
    // A second save with the key set must update that row rather than insert another, which the
    // unchanged key and the row count of one confirm.
    event.save(connection);
    EXPECT_EQ(event.event_id, key);
    EXPECT_EQ(queryText(connection, "SELECT COUNT(*) FROM `event`"), "1");
    // Empty texts are stored as empty texts, not NULL (CONCAT_WS would skip a NULL).
    EXPECT_EQ(queryText(connection, ALL_COLUMNS), "3|||1|1|0|1|-1|-1|45|0|60|1|8");
}

TEST_F(EventTest, RefreshConvertsFlagsAndNulls)
{
    // The row has NULL texts and a team_event of 2, to show how refresh treats values the record
    // itself never writes.
    database.execute("INSERT INTO `event` VALUES (4, NULL, 9, NULL, 2, 1, 0, 1, -1, 10, 20, 1, 30, 2, 5)");
    Event event = sampleEvent();
    event.event_id = 4;
    // Most fields differ between the sample and the stored row, so each check below shows that
    // column was read rather than kept.
    event.refresh(connection);
    EXPECT_EQ(event.event_id, 4);
    EXPECT_EQ(event.track_config_id, 9);
    // A NULL text reads as an empty string.
    EXPECT_EQ(event.server_name, "");
    EXPECT_EQ(event.name, "");
    EXPECT_FALSE(event.team_event); // a stored 2 is no 1
    EXPECT_TRUE(event.active);
    EXPECT_FALSE(event.livery_preview);
    EXPECT_TRUE(event.use_number);
    EXPECT_EQ(event.practice_duration, -1);
    EXPECT_EQ(event.quali_duration, 10);
    EXPECT_EQ(event.race_duration, 20);
    EXPECT_TRUE(event.race_duration_type);
    EXPECT_EQ(event.race_wait_time, 30);
    EXPECT_EQ(event.race_extra_laps, 2);
    EXPECT_EQ(event.reverse_grid_positions, 5);

    // With race_duration made nullable and set to NULL, refresh does not fall back to zero for
    // that integer: reading it throws.
    database.execute("ALTER TABLE `event` MODIFY race_duration INT NULL; UPDATE `event` SET race_duration = NULL");
    try {
        event.refresh(connection);
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "accessing value of NULL field");
    }
}

TEST_F(EventTest, FinderMatchesNameLayoutAndTeamFlag)
{
    // Event 5 repeats event 4, as writers could store it before the schema kept events unique.
    database.execute("ALTER TABLE `event` DROP KEY event_name_track, ADD KEY event_name_track (name, track_config_id, "
                     "team_event)");
    // Rows 1 to 3 differ from each other in only one of the three lookup fields, and row 6 stores
    // a team flag of 2.
    database.execute("INSERT INTO `event` VALUES "
                     "(1, 's', 3, 'Cup', 0, 1, 0, 0, 1, 2, 3, 0, 4, 5, 6), "
                     "(2, 's', 3, 'Cup', 1, 1, 1, 1, 1, 2, 3, 0, 4, 5, 6), "
                     "(3, 's', 4, 'Cup', 0, 1, 0, 0, 1, 2, 3, 0, 4, 5, 6), "
                     "(4, 's', 5, 'Twice', 0, 1, 0, 0, 1, 2, 3, 0, 4, 5, 6), "
                     "(5, 's', 5, 'Twice', 0, 1, 0, 0, 1, 2, 3, 0, 4, 5, 6), "
                     "(6, 's', 6, 'Odd', 2, 1, 0, 0, 1, 2, 3, 0, 4, 5, 6)");
    struct Case {
        std::string name;
        std::int64_t trackConfigId;
        bool team;
        std::int64_t eventId; // 0: none
    };
    // The 'Odd' cases show a stored team flag of 2 matches neither false nor true, and the quoted
    // case shows the name is bound as a value: it matches no row instead of widening the search.
    const Case cases[] = {
        {"Cup", 3, false, 1},   {"Cup", 3, true, 2},      {"Cup", 4, false, 3}, {"Cup", 4, true, 0},
        {"Cup", 9, false, 0},   {"Other", 3, false, 0},   {"Odd", 6, false, 0}, {"Odd", 6, true, 0},
        {"Cup' OR '1'='1", 3, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.trackConfigId) + " " + std::to_string(c.team));
        const auto event = Event::fromNameAndTrackConfigAndTeam(connection, c.name, c.trackConfigId, c.team);
        EXPECT_EQ(event ? event->event_id : 0, c.eventId);
    }
    const auto team = Event::fromNameAndTrackConfigAndTeam(connection, "Cup", 3, true);
    ASSERT_TRUE(team);
    // The finder fills the whole record, not only its key: the flags and the last column here come
    // from row 2.
    EXPECT_TRUE(team->team_event && team->livery_preview && team->use_number);
    EXPECT_EQ(team->reverse_grid_positions, 6);

    const auto twice = Event::fromNameAndTrackConfigAndTeam(connection, "Twice", 5, false);
    ASSERT_TRUE(twice);
    // With duplicate rows the finder returns one of them; which one is not fixed.
    EXPECT_TRUE(twice->event_id == 4 || twice->event_id == 5);
}

TEST(EventJsonTest, WritesFifteenMembersInDeclarationOrder)
{
    Event event = sampleEvent();
    event.event_id = 11;
    // Each member after the first starts a new line with a leading comma, flags are written as 1
    // or 0, and event_id comes first even though ALL_COLUMNS leaves it out.
    EXPECT_EQ(event.toString(), "{\n"
                                "  \"event_id\": 11\n"
                                ", \"track_config_id\": 3\n"
                                ", \"server_name\": \"Server \\\"A\\\" \\\\ B\"\n"
                                ", \"name\": \"Sunday Cup\"\n"
                                ", \"team_event\": 1\n"
                                ", \"active\": 1\n"
                                ", \"livery_preview\": 0\n"
                                ", \"use_number\": 1\n"
                                ", \"practice_duration\": -1\n"
                                ", \"quali_duration\": -1\n"
                                ", \"race_duration\": 12\n"
                                ", \"race_duration_type\": 1\n"
                                ", \"race_wait_time\": 60\n"
                                ", \"race_extra_laps\": 1\n"
                                ", \"reverse_grid_positions\": 8\n"
                                "}\n");
    // Parsing the text back with a standard JSON reader shows the quote and backslash escapes are
    // valid and lose nothing.
    EXPECT_EQ(nlohmann::json::parse(event.toString())["server_name"], event.server_name);
}
