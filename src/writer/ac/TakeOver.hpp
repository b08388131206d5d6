#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "model/Session.hpp"
#include "util/TimeUtil.hpp"

// Which row the race server's current session is recorded in. Every session
// datagram (a new-session packet, and every session-info reply whether or not
// a session is held) is an observation of the race server's current session;
// each is decided here, from what the writer holds or last saw end (or, when
// it knows nothing, the race server's latest stored row of the event) and
// from how the observed session relates to it. One decision for every way a
// writer meets its race server: started in the middle of a session, restarted
// in the results screen, back after an outage, datagrams lost, duplicated or
// late, the race server restarted or looping meanwhile.
//
// Pure: the look-ups are the caller's (the game state, SessionContinuation).
namespace Velmora::AC::TakeOver {

// How far apart two readings of the race server's session start may be and
// still be one session's start. Each reading is the datagram's arrival less
// the elapsed time it reports; on loopback two readings of one session spread
// over about a millisecond, a full server's car updates flooding the socket
// or not (bench_SessionStartSpread: the elapsed time is whole milliseconds,
// the arrival is stamped by the receive loop, which never waits for the
// database). Two seconds leave room for a race server's tick and a link to
// another host, and lie well below the earliest an admin restarts a session
// or a lap can be completed in it.
inline constexpr std::chrono::seconds START_TOLERANCE{2};

// The moment the race server's session started (its elapsed time 0) by a
// report of `elapsedMs` that arrived at `receivedAt`. During a race's
// countdown the elapsed time is negative, and the start lies after the arrival.
Util::TimePoint serverSessionStart(Util::TimePoint receivedAt, std::int32_t elapsedMs);
// Whether two such moments are one session's start (within START_TOLERANCE).
bool sameStart(Util::TimePoint a, Util::TimePoint b);

// What the writer knows of its race server's latest session.
enum class Known : std::uint8_t {
    // Nothing held, and no row of the race server in the event.
    NOTHING,
    // The session the writer records.
    HELD,
    // Stored unfinished, not held: an earlier run was recording it when it stopped.
    RUNNING_ROW,
    // Its end was seen: by this run (or a restarted run found it in its
    // results screen), or stored by a writer at its end (finish_time after
    // last_activity).
    ENDED,
    // Stored finished with a finish_time not after its last_activity: by the
    // web server alone, its writer silent for over a minute (the stale close
    // writes is_finished only, so finish_time stays the row's opening), or by
    // a writer at its last lap because the race server moved on without an
    // end packet (left over, or another session reported). Its end was never
    // seen; if the race server still runs it, it goes on.
    CLOSED_AS_STALE,
    COUNT
};

// How the observed session relates to the known one.
enum class Relation : std::uint8_t {
    // The same type and name (and index and layout, when known) and the same start, and
    // nothing stored proves otherwise (a lap that finished before the observed
    // start). A session whose start equals the known one's is that session
    // even when it ended before its start (a race ended in its countdown).
    SAME_SESSION,
    // The known session has an end and the observed one started after it,
    // whatever its identity: the race server started it anew.
    STARTED_AFTER_END,
    // The session known before this one (the same identity and start): a
    // report that was overtaken on its way by the datagram that ended that
    // session (the race server never returns to a session it left; a session
    // started anew has a start of its own).
    EARLIER_SESSION,
    // Anything else, and always when nothing is known.
    OTHER_SESSION,
    COUNT
};

enum class Action : std::uint8_t {
    // The held session goes on: the observation only brings its elapsed time.
    GO_ON,
    // A late report: nothing changes.
    IGNORE,
    // The stored row is the observed session: record into it.
    CONTINUE_ROW,
    // The same, and the row is unfinished again: it is running.
    REOPEN_ROW,
    // The race server shows the results of the session that has ended: open
    // nothing, and remember the ended session, so that its further reports
    // are decided without a look-up.
    WAIT_FOR_NEXT_SESSION,
    // A session of its own.
    OPEN_NEW_ROW,
};

// What becomes of the race server's earlier rows.
enum class EarlierRows : std::uint8_t {
    // The known row is the one recorded into. A continued row's open stints
    // end at their last lap and the drivers found drive on in new stints;
    // every other unfinished row is left over.
    ROW_GOES_ON,
    // Left as they are.
    LEFT_AS_STORED,
    // A new row opens: the held session, if any, ends, and the race server's
    // other rows are left over: an unfinished or stale-closed one is finished
    // at its last lap, and the open stints of every one end at their last lap.
    LEFT_OVER,
};

struct Decision {
    Action action;
    EarlierRows earlierRows;
    constexpr bool operator==(const Decision&) const = default;
};

// The cell of the decision table.
Decision decide(Known known, Relation relation);

// The race server's latest session as the writer knows it.
struct KnownSession {
    Known state = Known::NOTHING;
    // Rows do not store the race server's session index.
    std::optional<std::uint8_t> index;
    // The track layout ("<track>/<layout>"); a stored row's is that of the
    // event it was looked up in.
    std::optional<std::string> layout;
    Model::Session::SESSION_TYPE type = Model::Session::PRACTICE;
    std::string name;
    // The race server's start of it (a race's green light).
    Util::TimePoint start{};
    // When the race server opened it (a race's countdown included); known for
    // a session this run held.
    std::optional<Util::TimePoint> openedAt;
    // The session this run knew before it, when it knew one.
    struct Earlier {
        std::uint8_t index = 0;
        std::string layout;
        Model::Session::SESSION_TYPE type = Model::Session::PRACTICE;
        std::string name;
        Util::TimePoint start{};
    };
    std::optional<Earlier> earlier;
    // ENDED: when it ended.
    std::optional<Util::TimePoint> end;
    // The completion of its first and last stored lap, when it has one.
    std::optional<Util::TimePoint> firstLap;
    std::optional<Util::TimePoint> lastLap;
};

// The completion times of a row's first and last stored lap.
using StoredLaps = Model::Session::LapCompletions;

// `row`: the race server's latest row of the event, if any, with its laps.
KnownSession knownFrom(const std::optional<Model::Session>& row, const StoredLaps& laps);
// The session of `row` as the writer holds it: the race server's `index` of
// it on `layout`, opened at `openedAt`, after the session `before` (the one
// the writer knew until then, if any).
KnownSession held(const Model::Session& row, std::uint8_t index, std::string layout, Util::TimePoint openedAt,
                  const StoredLaps& laps, const KnownSession& before);
// `session`, ended at `end`.
KnownSession ended(KnownSession session, Util::TimePoint end);

// The session a session datagram describes, in the terms of its row: the
// type, the name (cut to its column) and the race server's start, reckoned
// from the moment the datagram arrived (a report that waited in the queue
// reads the same start as one handled at once).
struct ReportedSession {
    std::uint8_t index = 0;
    std::string layout;
    Model::Session::SESSION_TYPE type = Model::Session::PRACTICE;
    std::string name;
    Util::TimePoint serverStart{};
    Util::TimePoint receivedAt{};
};

Relation relationOf(const KnownSession& known, const ReportedSession& reported);
// decide() for the known session and the observed session's relation to it.
Decision decide(const KnownSession& known, const ReportedSession& reported);

// When a session ends, never before its start or its last lap: `at` when the
// end is known (the end packet, the next session's announcement), else its
// last lap.
Util::TimePoint finishTime(Util::TimePoint start, const std::optional<Util::TimePoint>& lastLap,
                           const std::optional<Util::TimePoint>& at);

} // namespace Velmora::AC::TakeOver
