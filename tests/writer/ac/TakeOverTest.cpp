// The take-over decision on its own: every cell of the table, and how a row
// and a reported session are read into its two inputs.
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

const TimePoint START = TimePoint{} + std::chrono::seconds(1'800'000'000);

TEST(TakeOverTest, EveryCellOfTheTable)
{
    struct Cell {
        RowState state;
        Relation relation;
        Action action;
        EarlierRows earlierRows;
    };
    const std::vector<Cell> cells = {
        {RowState::NONE, Relation::SAME_SESSION, Action::OPEN_NEW_ROW, EarlierRows::LEFT_OVER},
        {RowState::NONE, Relation::STARTED_AFTER_END, Action::OPEN_NEW_ROW, EarlierRows::LEFT_OVER},
        {RowState::NONE, Relation::OTHER_SESSION, Action::OPEN_NEW_ROW, EarlierRows::LEFT_OVER},
        {RowState::RUNNING, Relation::SAME_SESSION, Action::CONTINUE, EarlierRows::ROW_GOES_ON},
        {RowState::RUNNING, Relation::STARTED_AFTER_END, Action::OPEN_NEW_ROW, EarlierRows::LEFT_OVER},
        {RowState::RUNNING, Relation::OTHER_SESSION, Action::OPEN_NEW_ROW, EarlierRows::LEFT_OVER},
        {RowState::ENDED, Relation::SAME_SESSION, Action::WAIT_FOR_NEXT_SESSION, EarlierRows::LEFT_AS_STORED},
        {RowState::ENDED, Relation::STARTED_AFTER_END, Action::OPEN_NEW_ROW, EarlierRows::LEFT_OVER},
        {RowState::ENDED, Relation::OTHER_SESSION, Action::OPEN_NEW_ROW, EarlierRows::LEFT_OVER},
        {RowState::CLOSED_AS_STALE, Relation::SAME_SESSION, Action::REOPEN_AND_CONTINUE, EarlierRows::ROW_GOES_ON},
        {RowState::CLOSED_AS_STALE, Relation::STARTED_AFTER_END, Action::OPEN_NEW_ROW, EarlierRows::LEFT_OVER},
        {RowState::CLOSED_AS_STALE, Relation::OTHER_SESSION, Action::OPEN_NEW_ROW, EarlierRows::LEFT_OVER},
    };
    ASSERT_EQ(cells.size(), ROW_STATES * RELATIONS);
    for (const Cell& cell : cells) {
        EXPECT_TRUE(decide(cell.state, cell.relation) == (Decision{cell.action, cell.earlierRows}))
            << "row state " << static_cast<int>(cell.state) << ", relation " << static_cast<int>(cell.relation);
    }
    EXPECT_TRUE(ANNOUNCED == (Decision{Action::OPEN_NEW_ROW, EarlierRows::LEFT_OVER}));
}

TEST(TakeOverTest, AStoredRowIsReadIntoItsState)
{
    struct Case {
        const char* label;
        bool finished;
        std::chrono::microseconds finishAfterActivity;
        RowState state;
    };
    const std::vector<Case> cases = {
        {"unfinished", false, 0us, RowState::RUNNING},
        {"finished by a writer at its end", true, 1us, RowState::ENDED},
        {"closed as stale: finish at its opening, activity since", true, -90s, RowState::CLOSED_AS_STALE},
        {"closed as stale before any activity was refreshed", true, 0us, RowState::CLOSED_AS_STALE},
    };
    EXPECT_EQ(knownFrom(std::nullopt).state, RowState::NONE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Session row;
        row.type = Session::RACE;
        row.name = "Race";
        row.start_time = START;
        row.last_activity = START + 10min;
        row.finish_time = row.last_activity + c.finishAfterActivity;
        row.is_finished = c.finished;
        const KnownSession known = knownFrom(row);
        EXPECT_EQ(known.state, c.state);
        EXPECT_EQ(known.type, Session::RACE);
        EXPECT_EQ(known.name, "Race");
        EXPECT_EQ(known.start, START);
        EXPECT_FALSE(known.index) << "rows do not store the index";
        EXPECT_EQ(known.end, c.state == RowState::ENDED ? row.finish_time : TimePoint{});
    }
}

TEST(TakeOverTest, TheReportedSessionIsRelatedToTheKnownOne)
{
    KnownSession running{RowState::RUNNING, std::nullopt, Session::QUALIFYING, "Qualify", START, {}};
    KnownSession ended = running;
    ended.state = RowState::ENDED;
    ended.end = START + 30s; // a brief session
    KnownSession endedSeen = ended;
    endedSeen.index = 1;
    KnownSession stale = running;
    stale.state = RowState::CLOSED_AS_STALE;

    const auto reported = [](std::uint8_t index, Session::SESSION_TYPE type, const std::string& name,
                             TimePoint start) { return ReportedSession{index, type, name, start, start + 5min}; };
    struct Case {
        const char* label;
        KnownSession known;
        ReportedSession reported;
        Relation relation;
    };
    const std::vector<Case> cases = {
        {"nothing known", KnownSession{}, reported(1, Session::QUALIFYING, "Qualify", START), Relation::OTHER_SESSION},
        {"the running session", running, reported(1, Session::QUALIFYING, "Qualify", START + 20s),
         Relation::SAME_SESSION},
        {"a start a minute off", running, reported(1, Session::QUALIFYING, "Qualify", START - 60s),
         Relation::SAME_SESSION},
        {"a start more than a minute off", running, reported(1, Session::QUALIFYING, "Qualify", START + 61s),
         Relation::OTHER_SESSION},
        {"another name", running, reported(1, Session::QUALIFYING, "Qualify 2", START), Relation::OTHER_SESSION},
        {"another type", running, reported(1, Session::RACE, "Qualify", START), Relation::OTHER_SESSION},
        {"a row without an end: no start lies after it", stale, reported(1, Session::QUALIFYING, "Qualify", START + 50s),
         Relation::SAME_SESSION},
        {"the ended session, in its results", ended, reported(1, Session::QUALIFYING, "Qualify", START),
         Relation::SAME_SESSION},
        {"started at the very end", ended, reported(1, Session::QUALIFYING, "Qualify", START + 30s),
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(relationOf(c.known, c.reported), c.relation);
    }
}

TEST(TakeOverTest, TheRaceServersStartIsTheArrivalLessTheElapsedTime)
{
    EXPECT_EQ(serverSessionStart(START, 90'000), START - 90s);
    EXPECT_EQ(serverSessionStart(START, -30'000), START + 30s) << "a race's countdown: the start is still to come";
    EXPECT_EQ(serverSessionStart(START, 0), START);
}

} // namespace
