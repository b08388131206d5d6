// The decision on its own: every cell of the table, how a row and a held
// session are read into what is known, how an observed session relates to it,
// and the finish a session gets.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ac/TakeOver.hpp"

namespace {

using namespace std::chrono_literals;
using namespace Velmora::AC::TakeOver;
using Velmora::Model::Session;
using Velmora::Util::TimePoint;

// A fixed point away from TimePoint's epoch; tests use only offsets from it.
const TimePoint START = TimePoint{} + std::chrono::seconds(1'800'000'000);

// Lists every pair of what is known and how the observed session relates to it, with the decision
// expected for each pair.
TEST(TakeOverTest, EveryCellOfTheTable)
{
    struct Cell {
        Known known;
        Relation relation;
        Action action;
        EarlierRows earlierRows;
    };
    // Short names for the most common outcome.
    constexpr Action NEW = Action::OPEN_NEW_ROW;
    constexpr EarlierRows LEFT_OVER = EarlierRows::LEFT_OVER;
    // The pattern: STARTED_AFTER_END and OTHER_SESSION always open a new row with earlier rows
    // left over; SAME_SESSION's action depends on what is known; EARLIER_SESSION is ignored only
    // when HELD or ENDED, and opens a new row otherwise.
    const std::vector<Cell> cells = {
        {Known::NOTHING, Relation::SAME_SESSION, NEW, LEFT_OVER},
        {Known::NOTHING, Relation::STARTED_AFTER_END, NEW, LEFT_OVER},
        {Known::NOTHING, Relation::EARLIER_SESSION, NEW, LEFT_OVER},
        {Known::NOTHING, Relation::OTHER_SESSION, NEW, LEFT_OVER},
        {Known::HELD, Relation::SAME_SESSION, Action::GO_ON, EarlierRows::ROW_GOES_ON},
        {Known::HELD, Relation::STARTED_AFTER_END, NEW, LEFT_OVER},
        {Known::HELD, Relation::EARLIER_SESSION, Action::IGNORE, EarlierRows::LEFT_AS_STORED},
        {Known::HELD, Relation::OTHER_SESSION, NEW, LEFT_OVER},
        {Known::RUNNING_ROW, Relation::SAME_SESSION, Action::CONTINUE_ROW, EarlierRows::ROW_GOES_ON},
        {Known::RUNNING_ROW, Relation::STARTED_AFTER_END, NEW, LEFT_OVER},
        {Known::RUNNING_ROW, Relation::EARLIER_SESSION, NEW, LEFT_OVER},
        {Known::RUNNING_ROW, Relation::OTHER_SESSION, NEW, LEFT_OVER},
        {Known::ENDED, Relation::SAME_SESSION, Action::WAIT_FOR_NEXT_SESSION, EarlierRows::LEFT_AS_STORED},
        {Known::ENDED, Relation::STARTED_AFTER_END, NEW, LEFT_OVER},
        {Known::ENDED, Relation::EARLIER_SESSION, Action::IGNORE, EarlierRows::LEFT_AS_STORED},
        {Known::ENDED, Relation::OTHER_SESSION, NEW, LEFT_OVER},
        {Known::CLOSED_AS_STALE, Relation::SAME_SESSION, Action::REOPEN_ROW, EarlierRows::ROW_GOES_ON},
        {Known::CLOSED_AS_STALE, Relation::STARTED_AFTER_END, NEW, LEFT_OVER},
        {Known::CLOSED_AS_STALE, Relation::EARLIER_SESSION, NEW, LEFT_OVER},
        {Known::CLOSED_AS_STALE, Relation::OTHER_SESSION, NEW, LEFT_OVER},
    };
    // Adding an enumerator to either enum makes this size check fail until its cells are listed.
    ASSERT_EQ(cells.size(), static_cast<std::size_t>(Known::COUNT) * static_cast<std::size_t>(Relation::COUNT));
    for (const Cell& cell : cells) {
        // The enums are printed as integers so a failing cell can be found.
        EXPECT_TRUE(decide(cell.known, cell.relation) == (Decision{cell.action, cell.earlierRows}))
            << "known " << static_cast<int>(cell.known) << ", relation " << static_cast<int>(cell.relation);
    }
}

TEST(TakeOverTest, AStoredRowIsReadIntoWhatIsKnown)
{
    struct Case {
        const char* label;
        bool finished;
        std::chrono::microseconds finishAfterActivity;
        Known state;
    };
    // A finished row counts as ENDED only when its finish lies after its last activity; at or
    // before it, as with 0 us or -90 s, it counts as closed as stale.
    const std::vector<Case> cases = {
        {"unfinished", false, 0us, Known::RUNNING_ROW},
        {"finished by a writer at its end", true, 1us, Known::ENDED},
        {"closed as stale: finish at its opening, activity since", true, -90s, Known::CLOSED_AS_STALE},
        {"closed as stale before any activity was refreshed", true, 0us, Known::CLOSED_AS_STALE},
    };
    // With no stored row nothing is known.
    EXPECT_EQ(knownFrom(std::nullopt, {}).state, Known::NOTHING);
    // First and last lap times, copied into what is known from the row.
    const StoredLaps laps{START + 90s, START + 5min};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Session row;
        row.type = Session::RACE;
        row.name = "Race";
        row.start_time = START;
        row.last_activity = START + 10min;
        row.finish_time = row.last_activity + c.finishAfterActivity;
        row.is_finished = c.finished;
        const KnownSession known = knownFrom(row, laps);
        EXPECT_EQ(known.state, c.state);
        EXPECT_EQ(known.type, Session::RACE);
        EXPECT_EQ(known.name, "Race");
        EXPECT_EQ(known.start, START);
        EXPECT_FALSE(known.index) << "rows do not store the index";
        EXPECT_FALSE(known.openedAt) << "nor when the race server opened the session";
        // Only an ended row carries an end time.
        EXPECT_EQ(known.end, c.state == Known::ENDED ? std::optional(row.finish_time) : std::nullopt);
        EXPECT_EQ(known.firstLap, laps.first);
        EXPECT_EQ(known.lastLap, laps.last);
    }

    Session row;
    row.start_time = START;
    // Held from a row, an index, a layout, the time the race server opened it, laps, and the
    // session known before it; the index, layout and opening time are kept.
    const KnownSession held = Velmora::AC::TakeOver::held(row, 2, "square/", START - 60s, laps, KnownSession{});
    EXPECT_EQ(held.state, Known::HELD);
    EXPECT_EQ(held.index, 2);
    EXPECT_EQ(held.layout, "square/");
    EXPECT_EQ(held.openedAt, START - 60s);
    // Marking the held session ended keeps its index; earlier stays empty because the session
    // passed in before it was empty.
    const KnownSession seenEnd = ended(held, START + 6min);
    EXPECT_EQ(seenEnd.state, Known::ENDED);
    EXPECT_EQ(seenEnd.end, START + 6min);
    EXPECT_EQ(seenEnd.index, 2);
    EXPECT_FALSE(seenEnd.earlier);

    // The next session held remembers the one it followed, as this run knew it.
    const KnownSession next = Velmora::AC::TakeOver::held(row, 3, "square/", START + 7min, {}, seenEnd);
    // The next held session copies the index and start of the ended one it followed.
    ASSERT_TRUE(next.earlier);
    EXPECT_EQ(next.earlier->index, 2);
    EXPECT_EQ(next.earlier->start, START);
    // A stored row has no index, so a session following it keeps no earlier one.
    EXPECT_FALSE(Velmora::AC::TakeOver::held(row, 3, "square/", START, {}, knownFrom(row, laps)).earlier)
        << "a stored row's index is not known";
}

TEST(TakeOverTest, TheObservedSessionIsRelatedToTheKnownOne)
{
    // The known sessions below are copies of running, each differing in a few fields.
    KnownSession running;
    running.state = Known::RUNNING_ROW;
    running.type = Session::QUALIFYING;
    running.name = "Qualify";
    running.start = START;
    // A row whose start reads a second early (an earlier version's start, a
    // clock stepped): its laps still tell its session from one started after them.
    KnownSession withLaps = running;
    withLaps.firstLap = START + 1s;
    withLaps.lastLap = START + 160s;
    KnownSession ended = running;
    ended.state = Known::ENDED;
    ended.end = START + 30s; // a brief session
    KnownSession endedSeen = ended;
    endedSeen.index = 1;
    endedSeen.openedAt = START;
    KnownSession inCountdown = ended; // a race ended 40 s before its green light
    inCountdown.type = Session::RACE;
    inCountdown.name = "Race";
    inCountdown.end = START - 40s;
    KnownSession held = running;
    held.state = Known::HELD;
    held.index = 1;
    held.openedAt = START;
    held.layout = "square/";
    // The practice session held before, 30 minutes before START, with index 0.
    held.earlier = KnownSession::Earlier{0, "square/", Session::PRACTICE, "Practice", START - 30min};
    KnownSession endedAfterEarlier = endedSeen;
    endedAfterEarlier.earlier = held.earlier;
    KnownSession onAnotherLayout = held;
    onAnotherLayout.layout = "square/reverse";
    KnownSession stale = running;
    stale.state = Known::CLOSED_AS_STALE;

    // Every report uses layout square/ and a sixth value five minutes after its start.
    const auto reported = [](std::uint8_t index, Session::SESSION_TYPE type, const std::string& name,
                             TimePoint start) { return ReportedSession{index, "square/", type, name, start, start + 5min}; };
    struct Case {
        const char* label;
        KnownSession known;
        ReportedSession reported;
        Relation relation;
    };
    // Rules borne out here: the same type and name with a start within 2 s inclusive is the same
    // session, and 2 s plus 1 ms is not; a known lap before the reported start (first lap at 1 s,
    // start at 1.5 s) makes it another; a start after a known end (31 s against 30 s) is
    // STARTED_AFTER_END whatever its type; a known index or layout must match; only a known
    // earlier session with matching start is EARLIER_SESSION.
    const std::vector<Case> cases = {
        {"nothing known", KnownSession{}, reported(1, Session::QUALIFYING, "Qualify", START), Relation::OTHER_SESSION},
        {"the running session", running, reported(1, Session::QUALIFYING, "Qualify", START + 2s),
         Relation::SAME_SESSION},
        {"a start two seconds before", running, reported(1, Session::QUALIFYING, "Qualify", START - 2s),
         Relation::SAME_SESSION},
        {"restarted eight seconds after its start", running, reported(1, Session::QUALIFYING, "Qualify", START + 8s),
         Relation::OTHER_SESSION},
        {"a start more than two seconds off", running,
         reported(1, Session::QUALIFYING, "Qualify", START + 2s + 1ms), Relation::OTHER_SESSION},
        {"another name", running, reported(1, Session::QUALIFYING, "Qualify 2", START), Relation::OTHER_SESSION},
        {"another type", running, reported(1, Session::RACE, "Qualify", START), Relation::OTHER_SESSION},
        {"a lap finished before the start", withLaps,
         reported(1, Session::QUALIFYING, "Qualify", START + 1500ms), Relation::OTHER_SESSION},
        {"its laps finished after the start", withLaps, reported(1, Session::QUALIFYING, "Qualify", START + 500ms),
         Relation::SAME_SESSION},
        {"a row without an end: no start lies after it", stale,
         reported(1, Session::QUALIFYING, "Qualify", START + 50s), Relation::OTHER_SESSION},
        {"the stale row's session", stale, reported(1, Session::QUALIFYING, "Qualify", START), Relation::SAME_SESSION},
        {"the ended session, in its results", ended, reported(1, Session::QUALIFYING, "Qualify", START),
         Relation::SAME_SESSION},
        {"the same session restarted after the end", ended, reported(1, Session::QUALIFYING, "Qualify", START + 31s),
         Relation::STARTED_AFTER_END},
        {"another session started after the end", ended, reported(2, Session::RACE, "Race", START + 90s),
         Relation::STARTED_AFTER_END},
        {"another session started before the end", ended, reported(2, Session::RACE, "Race", START + 20s),
         Relation::OTHER_SESSION},
        {"the index seen at the end", endedSeen, reported(1, Session::QUALIFYING, "Qualify", START),
         Relation::SAME_SESSION},
        {"another index than the one seen", endedSeen, reported(2, Session::QUALIFYING, "Qualify", START),
         Relation::OTHER_SESSION},
        {"a race ended in its countdown, in its results", inCountdown, reported(1, Session::RACE, "Race", START),
         Relation::SAME_SESSION},
        {"that race restarted", inCountdown, reported(1, Session::RACE, "Race", START + 25s),
         Relation::STARTED_AFTER_END},
        {"the held session", held, reported(1, Session::QUALIFYING, "Qualify", START), Relation::SAME_SESSION},
        {"the same session on another layout", onAnotherLayout, reported(1, Session::QUALIFYING, "Qualify", START),
         Relation::OTHER_SESSION},
        {"the held session's admin restart", held, reported(1, Session::QUALIFYING, "Qualify", START + 45s),
         Relation::OTHER_SESSION},
        {"the next session, its end and start lost", held, reported(2, Session::RACE, "Race", START + 20min),
         Relation::OTHER_SESSION},
        {"a late report of the session before the held one", held,
         reported(0, Session::PRACTICE, "Practice", START - 30min), Relation::EARLIER_SESSION},
        {"a late report of the session before the ended one", endedAfterEarlier,
         reported(0, Session::PRACTICE, "Practice", START - 30min), Relation::EARLIER_SESSION},
        {"the session before, started anew", held, reported(0, Session::PRACTICE, "Practice", START + 10min),
         Relation::OTHER_SESSION},
        {"a session before a stored row: none is known before it", running,
         reported(0, Session::PRACTICE, "Practice", START - 30min), Relation::OTHER_SESSION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // relationOf uses only the known session and the report; no clock is involved.
        EXPECT_EQ(relationOf(c.known, c.reported), c.relation);
    }
}

TEST(TakeOverTest, TheRaceServersStartIsTheArrivalLessTheElapsedTime)
{
    // The start is the arrival less the elapsed milliseconds: 90000 ms gives 90 s earlier, and a
    // negative value during a race's countdown gives a later start.
    EXPECT_EQ(serverSessionStart(START, 90'000), START - 90s);
    EXPECT_EQ(serverSessionStart(START, -30'000), START + 30s) << "a race's countdown: the start is still to come";
    EXPECT_EQ(serverSessionStart(START, 0), START);
}

TEST(TakeOverTest, ASessionNeverFinishesBeforeItsStartOrItsLastLap)
{
    struct Case {
        const char* label;
        std::optional<TimePoint> lastLap;
        std::optional<TimePoint> at;
        TimePoint finish;
    };
    // The finish is the latest of the start, the last lap and the given end: an end 40 s before
    // the start gives the start, and a lap at 7 min after an end at 6 min gives 7 min.
    const std::vector<Case> cases = {
        {"ended now, after its laps", START + 5min, START + 6min, START + 6min},
        {"ended in a race's countdown", std::nullopt, START - 40s, START},
        {"its end unknown: at its last lap", START + 5min, std::nullopt, START + 5min},
        {"its end unknown, no lap: at its start", std::nullopt, std::nullopt, START},
        {"a lap stamped after the end was handled", START + 7min, START + 6min, START + 7min},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(finishTime(START, c.lastLap, c.at), c.finish);
    }
}

} // namespace
