#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "model/Session.hpp"
#include "util/TimeUtil.hpp"

namespace Velmora::DB {
class Connection;
}

// Which stored session row is the race server's running session, and what an
// earlier run of the writer left open. Rows are told apart by the race server
// that wrote them (Session::race_server): many race servers may record into
// one database, under one event.
//
// Thread: the caller's (the UDP thread, with its connection).
namespace Velmora::AC::SessionContinuation {

// How far apart two readings of the race server's session start may be and
// still be one session: each reading is late by the time its report waited
// (the queue, a slow database).
inline constexpr std::chrono::minutes START_TOLERANCE{1};

// The moment the race server's session started (its elapsed time 0) by a
// report of `elapsedMs` handled at `now`. During a race's countdown the
// elapsed time is negative, and the start lies after `now`.
Util::TimePoint serverSessionStart(Util::TimePoint now, std::int32_t elapsedMs);
// Whether two such moments are one session's start (within START_TOLERANCE).
bool sameStart(Util::TimePoint a, Util::TimePoint b);

// The race server's session as a session packet describes it, in the terms
// of its row: the type, the name (cut to its column) and the start, with the
// moment the packet was received, from which that start was reckoned.
struct ReportedSession {
    Model::Session::SESSION_TYPE type = Model::Session::PRACTICE;
    std::string name;
    Util::TimePoint serverStart{};
    Util::TimePoint receivedAt{};
};

// The row an earlier run of this writer left for the running session: the
// race server's latest row of the event, unfinished, of the reported type and
// name, and started at the reported start. Empty otherwise.
std::optional<Model::Session> rowToContinue(DB::Connection& connection, std::int64_t eventId,
                                            const std::string& raceServer, const ReportedSession& reported);

// The row of the session the race server has just ended, when a restarted
// writer finds it still reported (its results are shown until the next
// session starts): the race server's latest row of the event, of the reported
// type, name and start, and stored finished at its end by a writer. A row the
// web server only closed as stale (finished, its finish time not after its
// last activity) did not end: the race server may still be running it.
std::optional<Model::Session> rowJustEnded(DB::Connection& connection, std::int64_t eventId,
                                           const std::string& raceServer, const ReportedSession& reported);

// Finishes every unfinished row of the race server in the event but
// `keepSessionId` (0: none kept): an earlier run of the writer stopped before
// they ended. Each is stored finished at its last activity, its open stints
// closed at their last lap, and logged. Rows of other race servers are never
// touched.
void finishLeftoverRows(DB::Connection& connection, std::int64_t eventId, const std::string& raceServer,
                        std::int64_t keepSessionId);

} // namespace Velmora::AC::SessionContinuation
