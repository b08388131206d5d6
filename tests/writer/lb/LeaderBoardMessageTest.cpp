/*
 * Tests that LeaderBoardMessage::build turns a LeaderBoard (session header, table rows and queued
 * session feed entries) into a byte buffer. The exact bytes are checked, along with best marks,
 * race and qualifying gaps, position changes, feed consumption, size limits and field packing. The
 * helpers fill a board row by row, build with tick and read the bytes back with Wire::decode from
 * the test support, then compare decoded fields. A LeaderBoardMessage keeps state between builds,
 * namely the previous positions and which feed entries are already sent, so several tests reuse
 * one message object across ticks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "MessageDecoder.hpp"
#include "lb/LeaderBoard.hpp"
#include "lb/LeaderBoardMessage.hpp"
#include "support/LogCapture.hpp"

using Velmora::LB::CONNECTION_STATUS;
using Velmora::LB::LeaderBoard;
using Velmora::LB::LeaderBoardEntry;
using Velmora::LB::LeaderBoardMessage;
using Velmora::LB::TRACK_STATUS;
using Velmora::Model::SessionFeed;
using Velmora::TestSupport::LogCapture;
namespace Wire = Velmora::TestSupport::LeaderBoardWire;

namespace {

// A fixed session start in microseconds since the epoch; passing START or START plus an offset as
// the build time keeps the elapsed clock in the header deterministic.
constexpr std::int64_t START = 1700000000000000;

// Writes each byte as two lower-case hex digits, high nibble first, so expected strings read in
// buffer order; an empty span gives an empty string.
std::string hex(std::span<const std::uint8_t> bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

using RowEdit = std::function<void(LeaderBoardEntry&)>;

// The row id triple gets team 0 and the same number for user and car. The edit runs before insert
// so the table sees the final values when it places the row.
void addRow(LeaderBoard& board, std::int64_t user, CONNECTION_STATUS status = CONNECTION_STATUS::CONNECTED,
            const RowEdit& edit = {})
{
    LeaderBoardEntry row({0, user, user}, status, TRACK_STATUS::ON_TRACK);
    if (edit) {
        edit(row);
    }
    board.insert(row);
}

// Lets a test pass only an edit while the row stays CONNECTED.
void addRow(LeaderBoard& board, std::int64_t user, const RowEdit& edit)
{
    addRow(board, user, CONNECTION_STATUS::CONNECTED, edit);
}

// Sets session fields of an empty table.
void setSession(LeaderBoard& board, const std::function<void(Velmora::LB::LeaderBoardSession&)>& edit)
{
    // Starts from the board's current session so fields the edit leaves alone keep their defaults.
    // Tests call this before adding rows.
    Velmora::LB::LeaderBoardSession session = board.session();
    edit(session);
    board.startSession(session);
}

// Every entry is a PIT_ENTRY of session 1 whose time in microseconds equals its id, so a decoded
// feed time tells which entry arrived and in what order.
SessionFeed feed(std::int64_t id, std::string detail)
{
    SessionFeed entry;
    entry.session_feed_id = id;
    entry.session_id = 1;
    entry.type = SessionFeed::PIT_ENTRY;
    entry.detail = std::move(detail);
    entry.time = Velmora::Util::TimePoint(std::chrono::microseconds(id));
    return entry;
}

// One broadcast with 1 subscriber, a 2000 ms interval and START as the current time. Each call
// also consumes queued feed entries, and every message is checked against CAPACITY.
Wire::Message tick(LeaderBoard& board, LeaderBoardMessage& message)
{
    const auto bytes = message.build(board, 1, 2000, START);
    EXPECT_LE(bytes.size(), LeaderBoardMessage::CAPACITY);
    return Wire::decode(bytes);
}

// Linear search by user id; throwing gives a readable failure naming the user instead of
// dereferencing end().
const Wire::Row& rowOf(const Wire::Message& message, std::uint32_t user)
{
    const auto found = std::find_if(message.rows.begin(), message.rows.end(),
                                    [user](const Wire::Row& row) { return row.userId == user; });
    if (found == message.rows.end()) {
        throw std::runtime_error("no row for user " + std::to_string(user));
    }
    return *found;
}

} // namespace

// --- the bytes ---------------------------------------------------------------

TEST(LeaderBoardMessageTest, EmptyTableIs34Bytes)
{
    LeaderBoard board;
    // The session id has different upper and lower halves so the byte order of the 64-bit field
    // shows in the hex.
    setSession(board, [](auto& session) {
        session.sessionId = 0x0000000100000002;
        session.sessionTimeMin = 90;
        session.elapsedMs = 1000;
        session.startTime = START;
    });
    LeaderBoardMessage message;
    // The build time is 1.5 s after the start, so the header's elapsed time is 1500 ms plus the
    // session's preset 1000 ms, giving 2500.
    const auto bytes = message.build(board, 3, 2000, START + 1500000);
    EXPECT_EQ(hex(bytes), "0a"                 // kind
                          "d0070000"           // broadcast interval 2000
                          "03000000"           // subscribers
                          "0200000001000000"   // session id
                          "c4090000"           // elapsed 1500 + 1000 ms
                          "5a00"               // 90 minutes
                          "00"                 // not a race
                          "000080bf000080bf"   // both grips -1.0 before the first lap
                          "00"                 // no rows
                          "00");               // no feed entries
    // 34 bytes is the fixed header including the row count, plus the one-byte feed count; later
    // size checks start from this base.
    EXPECT_EQ(bytes.size(), 34U);
}

TEST(LeaderBoardMessageTest, OneRowAndOneFeedEntryAtEveryOffset)
{
    LeaderBoard board;
    setSession(board, [](auto& session) {
        session.sessionId = 42;
        session.startTime = START;
        session.startGrip = 0.75F;
        session.currentGrip = -2.0F;
    });
    {
        // The ids are wider than their wire fields, so only the low bits shown in the expected hex
        // are sent.
        LeaderBoardEntry row({0x0102030405060708, 0x1122334455667788, 0xABCDEF}, CONNECTION_STATUS::LOADING,
                             TRACK_STATUS::PIT_LANE);
        row.finished = true;
        row.laps = 0x10203;
        row.validLaps = 0x0405;
        // Fields in wire order: nsp, x, z, speed, gear, rpm and a two-character tyre name.
        row.carState = {0.5F, 1.0F, -2.0F, 300, 5, 0x1A2B, "SM"};
        row.bestLap = {90000, 30000, 31000, 29000};
        row.currentLap = {0, 0x010203, 0x040506, 0x070809};
        row.bestSectors = {0, 30000, 31500, 29000};
        row.lastLapTime = 90000;
        board.insert(row);
    }
    SessionFeed chat;
    chat.session_feed_id = 9;
    chat.type = SessionFeed::CHAT;
    chat.time = Velmora::Util::TimePoint(std::chrono::microseconds(1700000000123456));
    // Multi-byte UTF-8 in the message makes the sent length the byte count, 33, and not the
    // character count.
    chat.detail = "{\"user_id\":5,\"msg\":\"Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93\"}"; // 26 characters, 33 bytes
    board.handleSessionFeed(chat);

    LeaderBoardMessage message;
    // No subscribers, a 500 ms interval and a build time equal to the start, so elapsed is 0.
    const auto bytes = message.build(board, 0, 500, START);
    EXPECT_EQ(hex(bytes), "0a" "f4010000" "00000000" "2a00000000000000" "00000000" "0000" "00"
                          "0000403f" "000000c0"
                          "01"                 // one row
                          "08070605"           // team id, low 32 bits
                          "88776655"           // user id, low 32 bits
                          "efcd"               // car id, low 16 bits
                          "27"                 // loading (1), pit lane (3), finished
                          "0302"               // laps, low 16 bits
                          "0504"               // valid laps
                          "0000003f"           // nsp 0.5
                          "0000803f"           // x 1.0
                          "000000c0"           // z -2.0
                          "054b"               // speed 300 << 6 | gear 5
                          "2b1a"               // rpm
                          "02" "534d"          // tyre "SM"
                          "30750000" "18790000" "48710000" // best lap sectors
                          "03020100" "06050400" "09080700" // current lap sectors
                          "45"                 // sectors 1 and 3 personal best (17 << 2), last lap = best lap (1)
                          "905f0100"           // last lap 90000
                          "ffffffff" "ffffffff" // gap and interval: none
                          "00"                 // position unchanged
                          "01"                 // one feed entry
                          "07"                 // chat
                          "40222018240a0600"   // time
                          "2100"               // 33 bytes of detail
                          "7b22757365725f6964223a352c226d7367223a224772c3bcc39f6520e29c93227d");
    // Row: 70 fixed bytes plus the 2 tyre bytes gives 72. Feed entry: 1 type byte, 8 time bytes
    // and 2 length bytes give 11, plus 33 detail bytes.
    EXPECT_EQ(bytes.size(), 34U + 72U + 11U + 33U);
}

// --- marks ---------------------------------------------------------------------

TEST(LeaderBoardMessageTest, BestMarks)
{
    using enum CONNECTION_STATUS;
    // sectorFlags and sentLapFlag are what the decoded row must carry; on the wire both share one
    // byte, as the previous test shows.
    struct RowSpec {
        std::int64_t user;
        CONNECTION_STATUS status;
        Velmora::LB::LapTimes bestLap, currentLap, bestSectors;
        std::int32_t lastLapTime;
        std::uint8_t lapFlag;
        unsigned sectorFlags, sentLapFlag;
    };
    struct Case {
        const char* name;
        bool race;
        std::vector<RowSpec> rows;
        std::int32_t bestLapTime;
    };
    const Case cases[] = {
        // Outside races only drivers on the server set the session bests, and best laps are marked.
        {"qualifying", false,
         {
             {1, CONNECTED, {90000, 30000, 31000, 29000}, {}, {0, 30000, 30500, 29000}, 90000, 0, 32 | 2, 2},
             {2, CONNECTED, {91000, 30500, 30500, 30000}, {}, {0, 30100, 30500, 29500}, 92000, 0, 8, 0},
             {3, DISCONNECTED, {80000, 20000, 20000, 20000}, {}, {0, 20000, 20000, 20000}, 80000, 0, 16 | 4 | 1, 1},
             {4, CONNECTED, {}, {}, {}, 95000, 3, 0, 3}, // an unclean last lap keeps its mark
             {5, CONNECTED, {}, {}, {}, 0, 0, 0, 0},
         },
         0},
        // In a race every row counts, and the lap being driven is marked.
        {"race", true,
         {
             {1, CONNECTED, {95000, 0, 0, 0}, {0, 29000, 0, 0}, {0, 29500, 31000, 28000}, 95000, 0, 32, 1},
             {2, DISCONNECTED, {90000, 0, 0, 0}, {0, 30000, 30000, 0}, {0, 29000, 30000, 29000}, 91000, 0, 8, 0},
             {3, LOADING, {}, {}, {}, 0, 1, 0, 0}, // a stale mark is cleared
         },
         90000},
        {"race without laps", true, {{1, CONNECTED, {}, {}, {}, 0, 0, 0, 0}}, 0},
    };
    // Each case gets a fresh board and message, so no marks carry over between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LeaderBoard board;
        setSession(board, [&c](auto& session) { session.isRace = c.race; });
        for (const RowSpec& spec : c.rows) {
            addRow(board, spec.user, spec.status, [&spec](LeaderBoardEntry& row) {
                // User 1 gets 9 laps, user 2 gets 8 and so on, so lower user ids lead and a race
                // sort gives a fixed order.
                row.laps = static_cast<std::int32_t>(10 - spec.user); // keeps the race order fixed
                row.bestLap = spec.bestLap;
                row.currentLap = spec.currentLap;
                row.bestSectors = spec.bestSectors;
                row.lastLapTime = spec.lastLapTime;
                row.lapFlag = spec.lapFlag;
            });
        }
        LeaderBoardMessage message;
        const Wire::Message decoded = tick(board, message);
        for (const RowSpec& spec : c.rows) {
            SCOPED_TRACE(testing::Message() << "user " << spec.user);
            const Wire::Row& row = rowOf(decoded, static_cast<std::uint32_t>(spec.user));
            EXPECT_EQ(row.sectorFlags, spec.sectorFlags);
            EXPECT_EQ(row.lapFlag, spec.sentLapFlag);
        }
        // In the race case 90000 is the lowest best lap of users 1 and 2, even though user 2 is
        // DISCONNECTED.
        EXPECT_EQ(board.bestLapTime(), c.bestLapTime); // outside races it keeps its value
    }
}

// --- gaps and intervals ----------------------------------------------------------

namespace {

// laps plus nsp give the distance raced. speed feeds the fallback when there is no best lap. gap
// and interval are the expected sent values, with -1 meaning none.
struct RaceRow {
    std::int32_t laps;
    float nsp;
    std::uint16_t speed;
    std::int32_t bestLap;
    std::int32_t gap, interval;
};

// Puts `rows` (in race order) into a race on a layout of `trackLength` metres
// and checks the gaps and intervals sent and kept.
void expectRaceGaps(const std::vector<RaceRow>& rows, std::int32_t trackLength = 0)
{
    LeaderBoard board;
    setSession(board, [trackLength](auto& session) {
        session.isRace = true;
        session.trackLength = trackLength;
    });
    // Appended in reverse, so the sort has to put them in order.
    for (std::size_t i = rows.size(); i-- > 0;) {
        // User ids are position plus one, so the decoded order can be checked against the case
        // order.
        addRow(board, static_cast<std::int64_t>(i + 1), [&spec = rows[i]](LeaderBoardEntry& row) {
            row.laps = spec.laps;
            row.carState.nsp = spec.nsp;
            row.carState.speed = spec.speed;
            row.bestLap.time = spec.bestLap;
        });
    }
    LeaderBoardMessage message;
    const Wire::Message decoded = tick(board, message);
    ASSERT_EQ(decoded.rows.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "row " << i);
        EXPECT_EQ(decoded.rows[i].userId, i + 1);
        EXPECT_EQ(decoded.rows[i].gap, rows[i].gap);
        EXPECT_EQ(decoded.rows[i].interval, rows[i].interval);
        // The gap is also written back into the table's rows, not only into the message.
        EXPECT_EQ(board.rows()[i].gap, rows[i].gap);
    }
}

} // namespace

TEST(LeaderBoardMessageTest, RaceGapsAndIntervals)
{
    struct Case {
        const char* name;
        std::vector<RaceRow> rows; // in race order
    };
    // Race gaps are encoded: an even value is twice the milliseconds, an odd value 2n+1 means n
    // whole laps. Example from the first case: row 2 is 0.25 lap behind the leader and the best
    // lap is 90000 ms, so the gap is 22500 ms, sent as 45000. Row 3 at 9.25 laps is 1.5 laps
    // behind 10.75, so the gap is 1 whole lap, sent as 3.
    const Case cases[] = {
        {"fractions of a lap and whole laps",
         {{10, 0.75F, 0, 90000, -1, -1},
          {10, 0.5F, 0, 91000, 2 * 22500, 2 * 22500},
          {9, 0.25F, 0, 0, 2 * 1 + 1, 2 * 1 + 1}, // 1.5 laps behind the leader, 1.25 behind the car ahead
          {8, 0.75F, 0, 0, 2 * 2 + 1, 2 * 45000}}}, // 2 laps behind; 0.5 lap behind the car ahead
        {"intervals of time gaps",
         {{5, 0.875F, 0, 100000, -1, -1},
          {5, 0.625F, 0, 0, 2 * 25000, 2 * 25000},
          {5, 0.25F, 0, 0, 2 * 62500, 2 * 62500 - 2 * 25000}}},
        {"exactly two laps", {{10, 0.5F, 0, 0, -1, -1}, {8, 0.5F, 0, 0, 5, 5}}},
        // No best lap yet: the leader's speed turns the distance into time.
        {"no best lap",
         {{3, 0.75F, 179, 0, -1, -1},
          {3, 0.5F, 50, 0, 2 * 50000, 2 * 50000},
          {3, 0.25F, 0, 0, 2 * 100000, 2 * 50000}}},
        {"leader standing still", {{0, 0.5F, 0, 0, -1, -1}, {0, 0.25F, 0, 0, 2 * 9000000, 2 * 9000000}}},
        // A lapped car's interval uses the speed of the car directly ahead.
        {"interval from the car ahead's speed",
         {{10, 0.5F, 99, 0, -1, -1},
          {9, 0.25F, 199, 0, 3, 3},
          {9, 0.0F, 0, 0, 3, 2 * 45000}}},
        // A car not behind at all (a position beyond the line) has gap 0.
        {"not behind", {{5, 0.0F, 0, 0, -1, -1}, {4, 1.5F, 0, 0, 0, 0}}},
        {"NaN position counts as 0",
         {{3, std::numeric_limits<float>::quiet_NaN(), 0, 0, -1, -1}, {2, 0.5F, 0, 0, 2 * 18000000, 2 * 18000000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRaceGaps(c.rows);
    }
}

// Before anyone has a lap time, a distance on track becomes time over the
// layout's length; 10 km only when the length is not known.
TEST(LeaderBoardMessageTest, RaceGapsBeforeAnyLapTimeUseTheLayoutLength)
{
    struct Case {
        const char* name;
        std::int32_t trackLength;
        std::vector<RaceRow> rows; // in race order
    };
    const Case cases[] = {
        {"a 1.6 km layout",
         1600,
         {{3, 0.75F, 179, 0, -1, -1}, // 180 km/h: a quarter lap of 1,600 m is 8 s
          {3, 0.5F, 50, 0, 2 * 8000, 2 * 8000},
          {3, 0.25F, 0, 0, 2 * 16000, 2 * 8000}}},
        {"a 1.6 km layout, a lapped car behind the car ahead",
         1600,
         {{10, 0.5F, 99, 0, -1, -1}, {9, 0.25F, 199, 0, 3, 3}, {9, 0.0F, 0, 0, 3, 2 * 7200}}},
        {"length not known",
         0,
         {{3, 0.75F, 179, 0, -1, -1}, {3, 0.5F, 50, 0, 2 * 50000, 2 * 50000}, {3, 0.25F, 0, 0, 2 * 100000, 2 * 50000}}},
        {"a negative length is not known either",
         -5,
         {{3, 0.75F, 179, 0, -1, -1}, {3, 0.5F, 50, 0, 2 * 50000, 2 * 50000}}},
        {"a best lap is used whatever the length",
         1600,
         {{5, 0.875F, 0, 100000, -1, -1}, {5, 0.625F, 0, 0, 2 * 25000, 2 * 25000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRaceGaps(c.rows, c.trackLength);
    }
}

TEST(LeaderBoardMessageTest, QualifyingGapsRunWithinStatusGroups)
{
    using enum CONNECTION_STATUS;
    struct RowSpec {
        CONNECTION_STATUS status;
        std::int32_t bestLap;
        std::int32_t gap, interval;
    };
    struct Case {
        const char* name;
        std::vector<RowSpec> rows; // in display order
    };
    const Case cases[] = {
        {"two connected, one loading", {{CONNECTED, 90000, -1, -1}, {CONNECTED, 90500, 500, 500}, {LOADING, 0, -1, -1}}},
        {"three groups",
         {{CONNECTED, 90000, -1, -1},
          {CONNECTED, 90500, 500, 500},
          {CONNECTED, 91250, 1250, 750},
          {CONNECTED, 0, -1, -1},
          {LOADING, 95000, -1, -1},
          {LOADING, 96000, 1000, 1000},
          {DISCONNECTED, 91000, -1, -1},
          {DISCONNECTED, 92000, 1000, 1000},
          {DISCONNECTED, 0, -1, -1}}},
        {"nobody has a lap", {{CONNECTED, 0, -1, -1}, {CONNECTED, 0, -1, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LeaderBoard board;
        // Rows are inserted in reverse, so the table has to sort them by status group and lap
        // time.
        for (std::size_t i = c.rows.size(); i-- > 0;) {
            addRow(board, static_cast<std::int64_t>(i + 1), c.rows[i].status,
                   [&spec = c.rows[i]](LeaderBoardEntry& row) { row.bestLap.time = spec.bestLap; });
        }
        LeaderBoardMessage message;
        const Wire::Message decoded = tick(board, message);
        ASSERT_EQ(decoded.rows.size(), c.rows.size());
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "row " << i);
            const Wire::Row& row = decoded.rows[i];
            EXPECT_EQ(row.connectionStatus, static_cast<unsigned>(c.rows[i].status));
            EXPECT_EQ(row.gap, c.rows[i].gap);
            EXPECT_EQ(row.interval, c.rows[i].interval);
        }
        EXPECT_EQ(board.bestLapTime(), 0); // only races set it
    }
}

// --- position changes ------------------------------------------------------------

TEST(LeaderBoardMessageTest, PositionChangesSincePreviousMessage)
{
    LeaderBoard board;
    for (std::int64_t user = 1; user <= 6; ++user) {
        // Best laps run from 90100 to 90600, so users 1 to 6 start in id order.
        addRow(board, user, [user](LeaderBoardEntry& row) { row.bestLap.time = 90000 + static_cast<std::int32_t>(user) * 100; });
    }
    LeaderBoardMessage message;
    // The first build has no previous positions, so every change is 0.
    for (const Wire::Row& row : tick(board, message).rows) {
        EXPECT_EQ(row.positionChange, 0);
    }
    // 90150 puts user 5 between user 1 (90100) and user 3 (90300); 90550 puts user 2 between user
    // 4 (90400) and user 6 (90600).
    board.update({0, 5, 5}, [](LeaderBoardEntry& row) { row.bestLap.time = 90150; }); // position 5 -> 2
    board.update({0, 2, 2}, [](LeaderBoardEntry& row) { row.bestLap.time = 90550; }); // position 2 -> 5
    const Wire::Message moved = tick(board, message);
    // A positive change means the row moved up the table: user 5 went from index 4 to 1, so +3.
    const std::int8_t expected[] = {0, 3, 0, 0, -3, 0}; // users 1, 5, 3, 4, 2, 6
    const std::uint32_t order[] = {1, 5, 3, 4, 2, 6};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(moved.rows[i].userId, order[i]);
        EXPECT_EQ(moved.rows[i].positionChange, expected[i]) << "user " << order[i];
    }
    // Changes are counted against the previous message only, so an unchanged table sends zeros
    // again.
    for (const Wire::Row& row : tick(board, message).rows) {
        EXPECT_EQ(row.positionChange, 0);
    }
}

TEST(LeaderBoardMessageTest, PositionChangeOfNewRowsAndIndexRebuild)
{
    LeaderBoard board;
    // Best laps 100001 to 100200 keep users 1 to 200 in id order.
    for (std::int64_t user = 1; user <= 200; ++user) {
        addRow(board, user, [user](LeaderBoardEntry& row) { row.bestLap.time = 100000 + static_cast<std::int32_t>(user); });
    }
    LeaderBoardMessage message;
    tick(board, message);
    // Appended at positions 201 and 202 and fastest of all: 200 places, more than a signed byte holds.
    addRow(board, 201, [](LeaderBoardEntry& row) { row.bestLap.time = 50000; });
    addRow(board, 202, [](LeaderBoardEntry& row) { row.bestLap.time = 60000; });
    // Right after insert the new row sits at the end (0-based index 201) until the next build
    // re-sorts the table.
    EXPECT_EQ(board.position({0, 202, 202}), 201U);
    const Wire::Message decoded = tick(board, message);
    // A move from index 200 or 201 up to 0 or 1 is 200 places, more than int8 holds, so it clamps
    // to 127.
    EXPECT_EQ(rowOf(decoded, 201).positionChange, 127);
    EXPECT_EQ(rowOf(decoded, 202).positionChange, 127);
    // User 1 is pushed down from index 0 to 2.
    EXPECT_EQ(rowOf(decoded, 1).positionChange, -2);
    const std::vector<LeaderBoardEntry> rows = board.rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // After the build the position index matches the sorted table for every row.
        EXPECT_EQ(board.position(rows[i].id), i);
    }
}

// --- feed entries ------------------------------------------------------------------

TEST(LeaderBoardMessageTest, EachFeedEntryIsSentOnceInOrder)
{
    LeaderBoard board;
    LeaderBoardMessage message;
    for (std::int64_t id = 1; id <= 3; ++id) {
        board.handleSessionFeed(feed(id, "{\"user_id\":" + std::to_string(id) + "}"));
    }
    // Built with nobody subscribed: the entries are consumed all the same.
    const Wire::Message first = Wire::decode(message.build(board, 0, 2000, START));
    ASSERT_EQ(first.feeds.size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
        // feed() sets time to the id in microseconds, so times 1, 2, 3 show FIFO order.
        EXPECT_EQ(first.feeds[i].time, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(first.feeds[i].type, SessionFeed::PIT_ENTRY);
        EXPECT_EQ(first.feeds[i].detail, "{\"user_id\":" + std::to_string(i + 1) + "}");
    }
    // The entries were consumed by the first build, so the next message carries none.
    EXPECT_TRUE(tick(board, message).feeds.empty());
    board.handleSessionFeed(feed(4, "{}"));
    const Wire::Message third = tick(board, message);
    ASSERT_EQ(third.feeds.size(), 1U);
    EXPECT_EQ(third.feeds[0].time, 4);
}

// Producers queue entries on other threads while ticks run: none is lost or repeated.
TEST(LeaderBoardMessageTest, FeedEntriesQueuedDuringTicksAreSentOnce)
{
    LeaderBoard board;
    addRow(board, 1);
    constexpr std::int64_t ENTRIES = 3000;
    // The producer queues entries and updates the only row while the main thread builds messages,
    // so queueing, table updates and build run at the same time.
    std::thread producer([&board] {
        for (std::int64_t id = 1; id <= ENTRIES; ++id) {
            // Detail lengths go from 0 to 199 bytes, so messages carry entries of many sizes.
            board.handleSessionFeed(feed(id, std::string(static_cast<std::size_t>(id % 200), 'x')));
            board.update({0, 1, 1}, [id](LeaderBoardEntry& row) { row.carState.nsp = static_cast<float>(id % 100) / 100.0F; });
        }
    });
    LeaderBoardMessage message;
    std::vector<std::int64_t> received;
    // Ticks until every entry has arrived, with a bound on the tick count so a lost entry ends the
    // loop and fails the count check.
    for (int ticks = 0; ticks < 100000 && static_cast<std::int64_t>(received.size()) < ENTRIES; ++ticks) {
        for (const Wire::Feed& entry : tick(board, message).feeds) {
            received.push_back(entry.time);
        }
    }
    producer.join();
    // One more build after join picks up anything queued after the last tick in the loop.
    for (const Wire::Feed& entry : tick(board, message).feeds) {
        received.push_back(entry.time);
    }
    ASSERT_EQ(received.size(), static_cast<std::size_t>(ENTRIES));
    for (std::size_t i = 0; i < received.size(); ++i) {
        // Strictly consecutive times prove no entry was lost, repeated or reordered.
        ASSERT_EQ(received[i], static_cast<std::int64_t>(i + 1));
    }
}

// --- limits ---------------------------------------------------------------------------

TEST(LeaderBoardMessageTest, LimitsKeepTheMessageInItsBufferAndFeedEntriesMoving)
{
    struct Case {
        const char* name;
        std::size_t rows;
        std::string tyre;
        std::size_t feeds;
        std::size_t detailBytes;
        std::vector<std::size_t> rowsSent;  // per tick
        std::vector<std::size_t> feedsSent; // per tick, until the queue is empty
    };
    // Room for records: 14800 - 33 header - 1 feed count = 14766 bytes.
    const Case cases[] = {
        {"more rows than fit", 300, "M", 0, 0, {207}, {0}},
        {"rows without tyre names", 300, "", 0, 0, {210}, {0}},
        {"255 rows with long tyre names", 255, std::string(255, 't'), 0, 0, {45}, {0}},
        {"rows give way to waiting entries", 300, "M", 300, 50, {179, 179, 179, 179, 179, 179, 179, 179, 179, 205},
         {33, 33, 33, 33, 33, 33, 33, 33, 33, 3}},
        {"at most 255 entries per message", 10, "M", 300, 10, {10, 10}, {255, 45}},
        {"an entry larger than the reserve still goes", 300, "M", 1, 5000, {137}, {1}},
        {"a full table and a full feed", 255, "SM", 255, 40, {176, 176, 176, 176, 176, 176, 198},
         {41, 41, 41, 41, 41, 41, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LeaderBoard board;
        for (std::size_t i = 0; i < c.rows; ++i) {
            addRow(board, static_cast<std::int64_t>(i + 1), [&c](LeaderBoardEntry& row) { row.carState.tyre = c.tyre; });
        }
        for (std::size_t i = 0; i < c.feeds; ++i) {
            board.handleSessionFeed(feed(static_cast<std::int64_t>(i + 1), std::string(c.detailBytes, 'd')));
        }
        LeaderBoardMessage message;
        std::vector<std::size_t> rowsSent, feedsSent;
        std::vector<std::int64_t> order;
        // Runs at least once, so cases with no feed entries still record one tick. Stops when all
        // entries have arrived or after 50 ticks.
        do {
            const Wire::Message decoded = tick(board, message); // throws if a count disagrees with the records
            rowsSent.push_back(decoded.rows.size());
            feedsSent.push_back(decoded.feeds.size());
            for (const Wire::Feed& entry : decoded.feeds) {
                order.push_back(entry.time);
            }
            const std::vector<LeaderBoardEntry> table = board.rows();
            for (std::size_t i = 0; i < decoded.rows.size(); ++i) {
                // The rows sent are always a prefix of the sorted table, so rows that do not fit
                // are cut from the bottom.
                ASSERT_EQ(decoded.rows[i].userId, table[i].id.userId); // the top of the table, in order
            }
        } while (order.size() < c.feeds && feedsSent.size() < 50);
        EXPECT_EQ(rowsSent, c.rowsSent);
        EXPECT_EQ(feedsSent, c.feedsSent);
        ASSERT_EQ(order.size(), c.feeds);
        for (std::size_t i = 0; i < order.size(); ++i) {
            EXPECT_EQ(order[i], static_cast<std::int64_t>(i + 1));
        }
    }
}

TEST(LeaderBoardMessageTest, EntryThatCanNeverFitIsDroppedWithAWarning)
{
    LeaderBoard board;
    // An entry needs 11 header bytes plus its detail, so 14767 bytes can never fit even in a
    // message with no rows.
    board.handleSessionFeed(feed(1, std::string(14756, 'a'))); // 11 + 14756 > 14766
    board.handleSessionFeed(feed(2, std::string(14755, 'b'))); // exactly fills an empty message
    board.handleSessionFeed(feed(3, "{}"));
    LeaderBoardMessage message;
    LogCapture log;
    // No rows are on the board, so the whole record room is free for feed entries.
    const auto first = Wire::decode(message.build(board, 1, 2000, START));
    EXPECT_EQ(log.count(spdlog::level::warn, "Dropped 1 session feed entries too long for the leaderboard message"), 1U)
        << log.dump();
    ASSERT_EQ(first.feeds.size(), 1U);
    EXPECT_EQ(first.feeds[0].time, 2);
    // Only entry 3 is left: 34 header bytes plus 11 + 2 for "{}".
    EXPECT_EQ(message.build(board, 1, 2000, START).size(), 34U + 11U + 2U);
}

TEST(LeaderBoardMessageTest, FieldsPackedIntoFewerBitsStayInTheirBits)
{
    struct Case {
        std::uint16_t speed;
        std::int8_t gear;
        unsigned sentSpeed, sentGear;
    };
    // Speed has 10 bits (at most 1023) and gear 6 bits (at most 63); out-of-range values clamp to
    // the ends of those ranges.
    const Case cases[] = {
        {300, 5, 300, 5},
        {0, 0, 0, 0},
        {1023, 63, 1023, 63},
        {250, -1, 250, 0},  // a negative gear must not fill the speed bits
        {250, 64, 250, 63}, // nor a large one
        {1500, 3, 1023, 3}, // speed beyond 10 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << " gear " << static_cast<int>(c.gear));
        LeaderBoard board;
        addRow(board, 1, [&c](LeaderBoardEntry& row) {
            row.carState.speed = c.speed;
            row.carState.gear = c.gear;
        });
        LeaderBoardMessage message;
        const Wire::Row decoded = tick(board, message).rows.at(0);
        EXPECT_EQ(decoded.speed, c.sentSpeed);
        EXPECT_EQ(decoded.gear, c.sentGear);
    }
}

TEST(LeaderBoardMessageTest, LongTyreNameIsCutAtACharacterBoundary)
{
    LeaderBoard board;
    std::string tyre;
    // 200 two-byte characters make 400 bytes, more than the one-byte tyre length allows.
    for (int i = 0; i < 200; ++i) {
        tyre += "\xC3\xA9"; // é, two bytes
    }
    addRow(board, 1, [&tyre](LeaderBoardEntry& row) { row.carState.tyre = tyre; });
    LeaderBoardMessage message;
    const Wire::Message decoded = tick(board, message);
    // 255 bytes would split a character, so the name is cut back to 254 bytes, 127 whole
    // characters.
    EXPECT_EQ(decoded.rows.at(0).tyre, tyre.substr(0, 254));
    EXPECT_EQ(board.rows()[0].carState.tyre, tyre); // the table keeps the whole name
}

TEST(LeaderBoardMessageTest, HeaderCarriesSessionClockAndGrips)
{
    struct Case {
        std::int64_t sinceStart;
        std::int32_t elapsedMs;
        std::int32_t sent;
    };
    // Elapsed = session elapsedMs + (now - start) in whole milliseconds, truncated. 1999 us gives
    // 1 ms. -1500 us truncates to -1 ms, and 10 - 1 gives 9.
    const Case cases[] = {{0, 0, 0}, {1999, 0, 1}, {2500000, 600000, 602500}, {-1500, 10, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sinceStart);
        LeaderBoard board;
        setSession(board, [&c](auto& session) {
            session.isRace = true;
            session.startTime = START;
            session.elapsedMs = c.elapsedMs;
            session.startGrip = 0.96F;
            session.currentGrip = 0.98F;
        });
        LeaderBoardMessage message;
        const Wire::Header header = Wire::decode(message.build(board, 7, 500, START + c.sinceStart)).header;
        EXPECT_EQ(header.kind, 10);
        EXPECT_EQ(header.broadcastIntervalMS, 500);
        EXPECT_EQ(header.subscriberCount, 7);
        EXPECT_EQ(header.elapsedMs, c.sent);
        EXPECT_EQ(header.isRace, 1);
        EXPECT_EQ(header.startGrip, 0.96F);
        EXPECT_EQ(header.currentGrip, 0.98F);
    }
    LeaderBoard board;
    LeaderBoardMessage message;
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    setSession(board, [now](auto& session) { session.startTime = now - 5000000; });
    // Without a time argument, build uses the system clock; the session started 5 s earlier, so at
    // least 5000 ms has passed.
    EXPECT_GE(Wire::decode(message.build(board, 0, 2000)).header.elapsedMs, 5000);
}
