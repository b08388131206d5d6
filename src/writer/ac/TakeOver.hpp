#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "model/Session.hpp"
#include "util/TimeUtil.hpp"

// Whether a writer that holds no session takes over the session a race
// server's session-info reply describes, and how. One decision for every way
// a writer meets a running race server (started in the middle of a session,
// restarted in the results screen, back after an outage, the race server
// restarted or looping meanwhile): from what the writer knows of the race
// server's latest session (its latest stored row of the event, or the session
// this run saw end) and from how the reported session relates to it.
//
// Pure: the look-ups are the caller's (the game state, SessionContinuation).
namespace Velmora::AC::TakeOver {

// How far apart two readings of the race server's session start may be and
// still be one session's start.
inline constexpr std::chrono::minutes START_TOLERANCE{1};

// The moment the race server's session started (its elapsed time 0) by a
// report of `elapsedMs` that arrived at `receivedAt`. During a race's
// countdown the elapsed time is negative, and the start lies after the arrival.
Util::TimePoint serverSessionStart(Util::TimePoint receivedAt, std::int32_t elapsedMs);
// Whether two such moments are one session's start (within START_TOLERANCE).
bool sameStart(Util::TimePoint a, Util::TimePoint b);

// The race server's latest session row of the event, as the writer finds it.
enum class RowState : std::uint8_t {
    NONE,
    // Unfinished: a writer was recording it when it stopped.
    RUNNING,
    // Finished by a writer at the session's end: its finish_time lies after
    // its last_activity.
    ENDED,
    // Finished by the web server alone, its writer silent for over a minute:
    // the stale close writes is_finished only, so finish_time stays the row's
    // opening, not after its last_activity. The race server never said it ended.
    CLOSED_AS_STALE,
};
inline constexpr std::size_t ROW_STATES = 4;

// How the reported session relates to that row.
enum class Relation : std::uint8_t {
    // The same type and name (and index, when known), a start within
    // START_TOLERANCE of the row's and, when the row has an end, not after it.
    SAME_SESSION,
    // The row has an end (ENDED) and the reported start lies after it,
    // whatever the session's identity: the race server started it anew.
    STARTED_AFTER_END,
    // Anything else, and always when there is no row.
    OTHER_SESSION,
};
inline constexpr std::size_t RELATIONS = 3;

enum class Action : std::uint8_t {
    // The row is the reported session: record into it.
    CONTINUE,
    // The same, and the row is unfinished again: it is running.
    REOPEN_AND_CONTINUE,
    // The race server shows the results of the session the row holds: open
    // nothing, and remember the ended session, so that its further replies
    // are decided without a look-up.
    WAIT_FOR_NEXT_SESSION,
    OPEN_NEW_ROW,
};

// What becomes of the race server's earlier rows of the event.
enum class EarlierRows : std::uint8_t {
    // The row goes on: its open stints end at their last lap and the drivers
    // found drive on in new stints. Every other unfinished row is left over.
    ROW_GOES_ON,
    // Left as stored, until the next session opens.
    LEFT_AS_STORED,
    // Left over, the row included: an unfinished one is finished at its last
    // activity, and the open stints of every one, finished rows included, end
    // at their last lap.
    LEFT_OVER,
};

struct Decision {
    Action action;
    EarlierRows earlierRows;
    constexpr bool operator==(const Decision&) const = default;
};

// What a session the race server announces (its new-session packet) gets.
inline constexpr Decision ANNOUNCED{Action::OPEN_NEW_ROW, EarlierRows::LEFT_OVER};

// The cell of the decision table.
Decision decide(RowState state, Relation relation);

// The race server's latest session as the writer knows it: from its stored
// row, or remembered by the run that saw it end (ENDED, with its index).
struct KnownSession {
    RowState state = RowState::NONE;
    // Rows do not store the race server's session index.
    std::optional<std::uint8_t> index;
    Model::Session::SESSION_TYPE type = Model::Session::PRACTICE;
    std::string name;
    Util::TimePoint start{};
    // When a writer ended it (ENDED only).
    Util::TimePoint end{};
};
// `row`: the race server's latest row of the event, if any.
KnownSession knownFrom(const std::optional<Model::Session>& row);
// The session of `row`, which a writer saw end (or found ended), with the race
// server's `index` of it: ENDED at the row's finish time.
KnownSession ended(const Model::Session& row, std::uint8_t index);

// The session a session packet describes, in the terms of its row: the type,
// the name (cut to its column) and the race server's start, reckoned from the
// moment the datagram arrived (a report that waited in the queue reads the same
// start as one handled at once).
struct ReportedSession {
    std::uint8_t index = 0;
    Model::Session::SESSION_TYPE type = Model::Session::PRACTICE;
    std::string name;
    Util::TimePoint serverStart{};
    Util::TimePoint receivedAt{};
};

Relation relationOf(const KnownSession& known, const ReportedSession& reported);
// decide() for the known state and the reported session's relation to it.
Decision decide(const KnownSession& known, const ReportedSession& reported);

} // namespace Velmora::AC::TakeOver
