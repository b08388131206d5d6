#include "ac/TakeOver.hpp"

#include <array>

namespace Velmora::AC::TakeOver {

namespace {

struct Cell {
    RowState state;
    Relation relation;
    Decision decision;
};

constexpr Decision GO_ON{Action::CONTINUE, EarlierRows::ROW_GOES_ON};
constexpr Decision REOPEN{Action::REOPEN_AND_CONTINUE, EarlierRows::ROW_GOES_ON};
constexpr Decision RESULTS{Action::WAIT_FOR_NEXT_SESSION, EarlierRows::LEFT_AS_STORED};
constexpr Decision NEW_ROW{Action::OPEN_NEW_ROW, EarlierRows::LEFT_OVER};

// The take-over table: one cell per row state and relation, in this order.
// A row without an end the writer stamped (RUNNING, CLOSED_AS_STALE) never
// meets STARTED_AFTER_END; its cells are there so that the table is whole.
constexpr std::array<Cell, ROW_STATES * RELATIONS> TABLE{{
    {RowState::NONE, Relation::SAME_SESSION, NEW_ROW},
    {RowState::NONE, Relation::STARTED_AFTER_END, NEW_ROW},
    {RowState::NONE, Relation::OTHER_SESSION, NEW_ROW},
    // A writer stopped during the session: its row goes on.
    {RowState::RUNNING, Relation::SAME_SESSION, GO_ON},
    {RowState::RUNNING, Relation::STARTED_AFTER_END, NEW_ROW},
    {RowState::RUNNING, Relation::OTHER_SESSION, NEW_ROW},
    // The results screen; a session started after the end is a new one
    // (a looping practice, an admin restart), whatever its identity.
    {RowState::ENDED, Relation::SAME_SESSION, RESULTS},
    {RowState::ENDED, Relation::STARTED_AFTER_END, NEW_ROW},
    {RowState::ENDED, Relation::OTHER_SESSION, NEW_ROW},
    // The web server closed the row while its writer was away; the race
    // server still runs the session: one session keeps one row.
    {RowState::CLOSED_AS_STALE, Relation::SAME_SESSION, REOPEN},
    {RowState::CLOSED_AS_STALE, Relation::STARTED_AFTER_END, NEW_ROW},
    {RowState::CLOSED_AS_STALE, Relation::OTHER_SESSION, NEW_ROW},
}};

constexpr std::size_t cellIndex(RowState state, Relation relation)
{
    return static_cast<std::size_t>(state) * RELATIONS + static_cast<std::size_t>(relation);
}

constexpr bool everyCellInItsPlace()
{
    for (std::size_t i = 0; i < TABLE.size(); ++i) {
        if (cellIndex(TABLE[i].state, TABLE[i].relation) != i) {
            return false;
        }
    }
    return true;
}
static_assert(everyCellInItsPlace(), "the take-over table holds every row state and relation once, in order");

// A session the race server announces is always another than the latest row's.
constexpr bool otherSessionsAreAnnounced()
{
    for (const Cell& cell : TABLE) {
        if (cell.relation == Relation::OTHER_SESSION && !(cell.decision == ANNOUNCED)) {
            return false;
        }
    }
    return true;
}
static_assert(otherSessionsAreAnnounced(), "another session opens a new row, as an announced one does");

} // namespace

Util::TimePoint serverSessionStart(Util::TimePoint receivedAt, std::int32_t elapsedMs)
{
    return receivedAt - std::chrono::milliseconds(elapsedMs);
}

bool sameStart(Util::TimePoint a, Util::TimePoint b)
{
    return (a > b ? a - b : b - a) <= START_TOLERANCE;
}

Decision decide(RowState state, Relation relation)
{
    return TABLE[cellIndex(state, relation)].decision;
}

KnownSession knownFrom(const std::optional<Model::Session>& row)
{
    if (!row) {
        return {};
    }
    KnownSession known;
    known.type = row->type;
    known.name = row->name;
    known.start = row->start_time;
    if (!row->is_finished) {
        known.state = RowState::RUNNING;
    } else if (row->finish_time > row->last_activity) {
        known.state = RowState::ENDED;
        known.end = row->finish_time;
    } else {
        known.state = RowState::CLOSED_AS_STALE;
    }
    return known;
}

KnownSession ended(const Model::Session& row, std::uint8_t index)
{
    return {RowState::ENDED, index, row.type, row.name, row.start_time, row.finish_time};
}

Relation relationOf(const KnownSession& known, const ReportedSession& reported)
{
    if (known.state == RowState::NONE) {
        return Relation::OTHER_SESSION;
    }
    if (known.state == RowState::ENDED && reported.serverStart > known.end) {
        return Relation::STARTED_AFTER_END;
    }
    const bool sameIndex = !known.index || *known.index == reported.index;
    if (sameIndex && known.type == reported.type && known.name == reported.name &&
        sameStart(known.start, reported.serverStart)) {
        return Relation::SAME_SESSION;
    }
    return Relation::OTHER_SESSION;
}

Decision decide(const KnownSession& known, const ReportedSession& reported)
{
    return decide(known.state, relationOf(known, reported));
}

} // namespace Velmora::AC::TakeOver
