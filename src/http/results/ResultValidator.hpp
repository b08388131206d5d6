#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Velmora::DB {
class Connection;
class Statement;
} // namespace Velmora::DB

namespace Velmora::HTTP {

// The validators of the kept result answers (ResultCache): each is the text of
// every field of one cheap statement (bound values, NULL told apart from an
// empty text), read before the answer is built. Each part says which writes
// of the writers it follows; a write that moves none of them is named, with
// why it needs none.
//
// What the writer writes, and when (LapRecords, GameState):
//  - a completed lap: its stint_lap row is inserted and never changed again;
//    in the same transaction the stint's laps (+1, with the lap's row only),
//    valid_laps, best_lap_id and is_finished (chequered flag), the track's
//    best-lap summary row (a new best lap) and the session row;
//  - a stint: inserted when a driver takes a car (user, team member, car and
//    started_at fixed from then on); finished_at written when it ends
//    (disconnect, end of session, closing of stale rows);
//  - names: events, teams and team memberships are found by their natural
//    keys (event name, team name in the event), so a row's name never changes;
//    a driver's name follows the race server's when so configured, which no
//    kept answer shows; a car's display name and class and a layout's display
//    name and length are brought up to date from the game files when they are
//    looked up.
// The writer's own handlers are held to this list by a test (results/
// ResultValidatorWriterTest): it reports a race and a team event to the game
// state and, after each report, compares every kept answer with one built anew.
//
// Sums of ids and counters cover writers on several cluster nodes, whose
// auto-increment ids interleave: a maximum alone may not move when a lap
// written on another node has a lower id than the newest one, a sum of laps
// (which only grow) or of replaced lap ids does.
//
// Threads: any; the statements run on the caller's connection.
namespace ResultValidator {

// Every result table of one session (standings, lap chart, sectors, stint
// results): its stints' count, newest id, sums of laps, valid laps, best-lap
// ids and finished flags (every lap moves the sum of laps), and the session
// row's finish flag and last activity with its event's team flag. A lap's row
// whose stint update the server refused (logged by the writer, the rest of the
// lap kept) shows with the stint's next lap or the session row's next save.
std::string ofSession(DB::Connection& connection, std::int64_t sessionId);

// The best laps of one event in the listed cars: the stints of the event's
// sessions (count, newest id, sums of laps and best-lap ids: a new best lap
// comes with a new lap), and the id and class of each listed car (the class
// sets the colour flags).
std::string ofEventBestLaps(DB::Connection& connection, std::int64_t eventId, const std::vector<std::int64_t>& carIds);

// The best laps of one layout in the listed cars: the layout's summary rows of
// those cars (count, sums of lap ids and times: a replaced best lap has
// another lap id and a lower or equal time), and each listed car's class.
std::string ofTrackBestLaps(DB::Connection& connection, std::int64_t trackConfigId,
                            const std::vector<std::int64_t>& carIds);

// The driver page: the driver's stints (count, newest id, sums of laps and
// valid laps, from the driver's index entries alone), the start and finish
// times of the driver's three newest stints, and the id, display name (and
// length) of every car and layout: a renamed car or layout changes the page
// of every driver who drove it; these are the catalogue, not the history.
// Event and team names need nothing (see above). "time_ago_sec" is not part
// of it: the page keeps the times it is counted from (DriverDetail).
//
// Why the newest stints' times suffice: a stint's finish time is written when
// it ends, and the stint that ends is the driver's current one, opened after
// every earlier stint of the driver had been written (a driver sits in one
// car at a time), so it has the highest id of the driver's stints, on a
// cluster too (a node numbers above the ids it has applied). Three leave room
// for a stint opened on another server just before the old one is closed.
// Reading every stint's times instead costs a row look-up per stint (15 ms
// for 5,000 stints, against 2 ms). Not followed: closing the open stints of an
// earlier session row at their last lap after a restart writes only stints
// whose finish time is empty, which only writers before stints were opened
// with one left behind; such a page shows the change with the driver's next
// stint or lap.
std::string ofDriver(DB::Connection& connection, std::int64_t userId);

} // namespace ResultValidator

} // namespace Velmora::HTTP
