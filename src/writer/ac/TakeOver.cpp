#include "ac/TakeOver.hpp"

#include <algorithm>
#include <array>

namespace Velmora::AC::TakeOver {

namespace {

constexpr std::size_t KNOWN_STATES = static_cast<std::size_t>(Known::COUNT);
constexpr std::size_t RELATIONS = static_cast<std::size_t>(Relation::COUNT);

struct Cell {
    Known known;
    Relation relation;
    Decision decision;
};

constexpr Decision GO_ON{Action::GO_ON, EarlierRows::ROW_GOES_ON};
constexpr Decision IGNORED{Action::IGNORE, EarlierRows::LEFT_AS_STORED};
constexpr Decision CONTINUED{Action::CONTINUE_ROW, EarlierRows::ROW_GOES_ON};
constexpr Decision REOPENED{Action::REOPEN_ROW, EarlierRows::ROW_GOES_ON};
constexpr Decision RESULTS{Action::WAIT_FOR_NEXT_SESSION, EarlierRows::LEFT_AS_STORED};
constexpr Decision NEW_ROW{Action::OPEN_NEW_ROW, EarlierRows::LEFT_OVER};

// The decision table: one cell per known state and relation, in this order.
// Its size comes from the enumerations, and everyCellInItsPlace() fails when
// a state or relation is added without its cells.
//
// A session without an end (NOTHING, HELD, RUNNING_ROW, CLOSED_AS_STALE)
// never meets STARTED_AFTER_END, and what is read from a stored row has no
// earlier session (NOTHING, RUNNING_ROW, CLOSED_AS_STALE; ENDED only when
// this run saw it end); those cells open a row of its own, as another session
// does, so that the table is whole.
constexpr std::array<Cell, KNOWN_STATES * RELATIONS> TABLE{{
    {Known::NOTHING, Relation::SAME_SESSION, NEW_ROW},
    {Known::NOTHING, Relation::STARTED_AFTER_END, NEW_ROW},
    {Known::NOTHING, Relation::EARLIER_SESSION, NEW_ROW},
    {Known::NOTHING, Relation::OTHER_SESSION, NEW_ROW},
    // A duplicated or late announcement of the held session opens nothing;
    // the race server reporting another session ends the held one (its end
    // and the next announcement were lost).
    {Known::HELD, Relation::SAME_SESSION, GO_ON},
    {Known::HELD, Relation::STARTED_AFTER_END, NEW_ROW},
    {Known::HELD, Relation::EARLIER_SESSION, IGNORED},
    {Known::HELD, Relation::OTHER_SESSION, NEW_ROW},
    // A writer stopped during the session: its row goes on.
    {Known::RUNNING_ROW, Relation::SAME_SESSION, CONTINUED},
    {Known::RUNNING_ROW, Relation::STARTED_AFTER_END, NEW_ROW},
    {Known::RUNNING_ROW, Relation::EARLIER_SESSION, NEW_ROW},
    {Known::RUNNING_ROW, Relation::OTHER_SESSION, NEW_ROW},
    // The results screen; a session started after the end is a new one (a
    // looping practice, an admin restart), whatever its identity.
    {Known::ENDED, Relation::SAME_SESSION, RESULTS},
    {Known::ENDED, Relation::STARTED_AFTER_END, NEW_ROW},
    {Known::ENDED, Relation::EARLIER_SESSION, IGNORED},
    {Known::ENDED, Relation::OTHER_SESSION, NEW_ROW},
    // The web server closed the row while its writer was away; the race
    // server still runs the session: one session keeps one row.
    {Known::CLOSED_AS_STALE, Relation::SAME_SESSION, REOPENED},
    {Known::CLOSED_AS_STALE, Relation::STARTED_AFTER_END, NEW_ROW},
    {Known::CLOSED_AS_STALE, Relation::EARLIER_SESSION, NEW_ROW},
    {Known::CLOSED_AS_STALE, Relation::OTHER_SESSION, NEW_ROW},
}};

constexpr std::size_t cellIndex(Known known, Relation relation)
{
    return static_cast<std::size_t>(known) * RELATIONS + static_cast<std::size_t>(relation);
}

constexpr bool everyCellInItsPlace()
{
    for (std::size_t i = 0; i < TABLE.size(); ++i) {
        if (TABLE[i].known == Known::COUNT || TABLE[i].relation == Relation::COUNT ||
            cellIndex(TABLE[i].known, TABLE[i].relation) != i) {
            return false;
        }
    }
    return true;
}
static_assert(everyCellInItsPlace(), "the decision table holds every known state and relation once, in order");

// Another session always gets a row of its own.
constexpr bool otherSessionsOpenARow()
{
    return std::all_of(TABLE.begin(), TABLE.end(), [](const Cell& cell) {
        return cell.relation != Relation::OTHER_SESSION || cell.decision == NEW_ROW;
    });
}
static_assert(otherSessionsOpenARow(), "another session opens a row of its own");

// Only a held session goes on as it is, only a stored row is continued, and
// only rows of the known state's own kind are reopened.
constexpr bool actionsFitTheirState()
{
    return std::all_of(TABLE.begin(), TABLE.end(), [](const Cell& cell) {
        switch (cell.decision.action) {
        case Action::GO_ON: return cell.known == Known::HELD;
        case Action::CONTINUE_ROW: return cell.known == Known::RUNNING_ROW;
        case Action::REOPEN_ROW: return cell.known == Known::CLOSED_AS_STALE;
        case Action::WAIT_FOR_NEXT_SESSION: return cell.known == Known::ENDED;
        case Action::IGNORE: return cell.known == Known::HELD || cell.known == Known::ENDED;
        case Action::OPEN_NEW_ROW: return true;
        }
        return false;
    });
}
static_assert(actionsFitTheirState(), "each action only where its state has what it acts on");

bool sameIdentity(const KnownSession& known, const ReportedSession& reported)
{
    return (!known.index || *known.index == reported.index) && (!known.layout || *known.layout == reported.layout) &&
           known.type == reported.type && known.name == reported.name;
}

bool isEarlierSession(const std::optional<KnownSession::Earlier>& earlier, const ReportedSession& reported)
{
    return earlier && earlier->index == reported.index && earlier->layout == reported.layout &&
           earlier->type == reported.type && earlier->name == reported.name &&
           sameStart(earlier->start, reported.serverStart);
}

} // namespace

Util::TimePoint serverSessionStart(Util::TimePoint receivedAt, std::int32_t elapsedMs)
{
    return receivedAt - std::chrono::milliseconds(elapsedMs);
}

bool sameStart(Util::TimePoint a, Util::TimePoint b)
{
    return (a > b ? a - b : b - a) <= START_TOLERANCE;
}

Decision decide(Known known, Relation relation)
{
    return TABLE[cellIndex(known, relation)].decision;
}

KnownSession knownFrom(const std::optional<Model::Session>& row, const StoredLaps& laps)
{
    if (!row) {
        return {};
    }
    KnownSession known;
    known.type = row->type;
    known.name = row->name;
    known.start = row->start_time;
    known.firstLap = laps.first;
    known.lastLap = laps.last;
    if (!row->is_finished) {
        known.state = Known::RUNNING_ROW;
    } else if (row->finish_time > row->last_activity) {
        known.state = Known::ENDED;
        known.end = row->finish_time;
    } else {
        known.state = Known::CLOSED_AS_STALE;
    }
    return known;
}

KnownSession held(const Model::Session& row, std::uint8_t index, std::string layout, Util::TimePoint openedAt,
                  const StoredLaps& laps, const KnownSession& before)
{
    KnownSession known;
    known.state = Known::HELD;
    known.index = index;
    known.layout = std::move(layout);
    known.type = row.type;
    known.name = row.name;
    known.start = row.start_time;
    known.openedAt = openedAt;
    known.firstLap = laps.first;
    known.lastLap = laps.last;
    // Only a session this run knew by its index and layout can be recognised
    // in a report that lost its way.
    if ((before.state == Known::HELD || before.state == Known::ENDED) && before.index && before.layout) {
        known.earlier = KnownSession::Earlier{*before.index, *before.layout, before.type, before.name, before.start};
    }
    return known;
}

KnownSession ended(KnownSession session, Util::TimePoint end)
{
    session.state = Known::ENDED;
    session.end = end;
    return session;
}

Relation relationOf(const KnownSession& known, const ReportedSession& reported)
{
    if (known.state == Known::NOTHING) {
        return Relation::OTHER_SESSION;
    }
    // A session cannot have completed a lap before it started.
    const bool lapBeforeTheStart = known.firstLap && *known.firstLap < reported.serverStart;
    if (sameIdentity(known, reported) && sameStart(known.start, reported.serverStart) && !lapBeforeTheStart) {
        return Relation::SAME_SESSION;
    }
    if (isEarlierSession(known.earlier, reported)) {
        return Relation::EARLIER_SESSION;
    }
    if (known.end && reported.serverStart > *known.end) {
        return Relation::STARTED_AFTER_END;
    }
    return Relation::OTHER_SESSION;
}

Decision decide(const KnownSession& known, const ReportedSession& reported)
{
    return decide(known.state, relationOf(known, reported));
}

Util::TimePoint finishTime(Util::TimePoint start, const std::optional<Util::TimePoint>& lastLap,
                           const std::optional<Util::TimePoint>& at)
{
    Util::TimePoint finish = start;
    for (const std::optional<Util::TimePoint>& moment : {lastLap, at}) {
        if (moment && *moment > finish) {
            finish = *moment;
        }
    }
    return finish;
}

} // namespace Velmora::AC::TakeOver
