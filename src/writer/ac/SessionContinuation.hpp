#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Velmora::DB {
class Connection;
}

// What a writer that opens or continues a session does with the rows an
// earlier run of it left behind (see TakeOver for which row it continues).
// Rows are told apart by the race server that wrote them
// (Session::race_server): many race servers may record into one database,
// under one event, and rows of other race servers are never touched.
//
// Thread: the caller's (the UDP handling thread, with its connection).
namespace Velmora::AC::SessionContinuation {

// Settles the rows of the race server `raceServerNames` names (its name and
// the names earlier versions gave it), in every event, but `keepSessionId`
// (0: none kept): an earlier run of the writer stopped before they ended, or
// the web server closed them while no writer recorded them. Each unfinished
// one is stored finished at its last lap, and logged; one the web server
// closed gets that finish too; the open stints of every one, finished rows
// included, end at their last lap.
void finishLeftoverRows(DB::Connection& connection, const std::vector<std::string>& raceServerNames,
                        std::int64_t keepSessionId);

} // namespace Velmora::AC::SessionContinuation
