/*
 * Reads back what the writer stored for one race server and compares it with the race server model
 * and with what each writer process received, answering one text line per disagreement. Session
 * rows are matched to runs first, by type, name and a start within SAME_START, because the lap
 * checks need each row's run. Laps are keyed by their lap time, and requiredLaps replays each
 * process's deliveries to decide which missing laps are faults. The finished-row checks come last,
 * since they need the latest lap each row got.
 */
#include "ScenarioCheck.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "db/Connection.hpp"
#include "db/Statement.hpp"
#include "support/PositionalReading.hpp"

namespace Velmora::Scenario {

namespace {

using namespace std::chrono_literals;
using Kind = Datagram::Kind;

// Two readings of one run's start: the arrival less the elapsed time, a few
// milliseconds of the link apart.
constexpr auto SAME_START = 500ms;

// A session row as read back; `type` is compared with a run's type less one.
struct StoredSession {
    std::int64_t id = 0;
    int type = 0;
    std::string name;
    Util::TimePoint start{};
    bool finished = false;
    Util::TimePoint finish{};
    // Index of the one run this row matches; stays -1 when it matches none or several.
    int run = -1;
};

// A stored lap: `session` is the row's session_id and `driver` the steam64 id of the stint's user.
struct StoredLap {
    std::int64_t session = 0;
    std::int64_t driver = 0;
    Util::TimePoint finishedAt{};
};

// Seconds since `origin`, at the stream's default six significant digits: 1234 ms after it reads
// "t=1.234s", 3723456 ms reads "t=3723.46s".
std::string at(Util::TimePoint time, Util::TimePoint origin)
{
    std::ostringstream text;
    text << "t=" << std::chrono::duration_cast<std::chrono::milliseconds>(time - origin).count() / 1000.0 << "s";
    return text.str();
}

// Every session row of the race server, in session_id order, so faults come out in row order.
std::vector<StoredSession> storedSessions(DB::Connection& connection, const std::string& raceServer)
{
    // The race server goes in as a bound value after this text, and the ORDER BY is appended after
    // it.
    DB::Statement statement("SELECT session_id, type, name, start_time, is_finished, finish_time FROM `session` "
                            "WHERE race_server = ");
    statement.bind(raceServer).append(" ORDER BY session_id");
    std::vector<StoredSession> sessions;
    for (const TestSupport::RawRow& row : TestSupport::rawRows(statement, connection, 6)) {
        // is_finished counts only when it reads 1; `run` keeps its -1 until checkScenario matches
        // the row.
        sessions.push_back(StoredSession{row.integer(0, false), static_cast<int>(row.integer(1, false)),
                                         row.text(2, false), row.timePoint(3, false), row.integer(4, true) == 1,
                                         row.timePoint(5, false)});
    }
    return sessions;
}

// The stored laps by their time (which tells the race server's laps apart).
std::map<std::uint32_t, std::vector<StoredLap>> storedLaps(DB::Connection& connection, const std::string& raceServer)
{
    // Joins each lap to its stint, the stint's session and the stint's user, for the session id
    // and the steam id.
    DB::Statement statement("SELECT l.time, st.session_id, u.steam64_id, l.finished_at FROM `stint_lap` l "
                            "JOIN `session_stint` st ON st.session_stint_id = l.stint_id "
                            "JOIN `session` s ON s.session_id = st.session_id "
                            "JOIN `user` u ON u.user_id = st.user_id WHERE s.race_server = ");
    statement.bind(raceServer);
    std::map<std::uint32_t, std::vector<StoredLap>> laps;
    for (const TestSupport::RawRow& row : TestSupport::rawRows(statement, connection, 4)) {
        // Rows with the same time share one vector, which is how checkScenario sees a lap stored
        // twice.
        laps[static_cast<std::uint32_t>(row.integer(0, true))].push_back(
            StoredLap{row.integer(1, false), row.integer(2, false), row.timePoint(3, true)});
    }
    return laps;
}

// Stints without finished_at, counted per session row; rows with no open stint are absent from the
// map.
std::map<std::int64_t, int> openStintsBySession(DB::Connection& connection, const std::string& raceServer)
{
    DB::Statement statement("SELECT st.session_id, COUNT(*) FROM `session_stint` st JOIN `session` s ON "
                            "s.session_id = st.session_id WHERE st.finished_at IS NULL AND s.race_server = ");
    statement.bind(raceServer).append(" GROUP BY st.session_id");
    std::map<std::int64_t, int> open;
    for (const TestSupport::RawRow& row : TestSupport::rawRows(statement, connection, 2)) {
        open[row.integer(0, false)] = static_cast<int>(row.integer(1, false));
    }
    return open;
}

// The laps a writer must have stored, by their index among the race server's
// laps: see checkScenario.
std::set<int> requiredLaps(const RaceServerModel& server, const std::vector<WriterHarness::Delivery>& deliveries)
{
    // Deliveries come in arrival order and a process's number only grows, so each stretch of equal
    // `writer` values is one process, replayed alone with its own view of session and slots. A lap
    // is required once that process had it while its session was current, with the slot's driver
    // known then or learnt later from a car-info reply before the slot, session or process
    // changed.
    const auto& runs = server.runs();
    std::set<int> required;
    std::size_t first = 0;
    while (first < deliveries.size()) {
        std::size_t last = first;
        while (last < deliveries.size() && deliveries[last].writer == deliveries[first].writer) {
            ++last;
        }
        // One writer process: deliveries [first, last).
        int sessionRun = -1;
        // Starts true, so laps before any session news are never required.
        bool over = true;
        std::map<std::uint8_t, std::int64_t> driverIn;
        // Laps received before their driver was known, by slot.
        std::map<std::uint8_t, std::vector<int>> waiting;
        std::set<int> received;
        const auto forget = [&](std::uint8_t slot) { waiting.erase(slot); };
        for (std::size_t i = first; i < last; ++i) {
            const Datagram& d = deliveries[i].datagram;
            switch (d.kind) {
            case Kind::NEW_SESSION:
            case Kind::SESSION_INFO:
                // An older run's packet that overtook a newer one does not move the session back;
                // a newer one drops the laps still waiting.
                if (d.run > sessionRun) {
                    sessionRun = d.run;
                    waiting.clear();
                }
                // Over when the model's run had already ended when the packet was sent, so a
                // session-info sent after the end still marks it ended; a run with no end yet
                // stays live.
                if (d.run == sessionRun) {
                    over = runs[static_cast<std::size_t>(d.run)].endedAt &&
                           *runs[static_cast<std::size_t>(d.run)].endedAt <= d.sentAt;
                }
                break;
            case Kind::SESSION_END:
                // A late end of an earlier run is ignored.
                if (d.run == sessionRun) {
                    over = true;
                    waiting.clear();
                }
                break;
            case Kind::SERVER_RESTART: break;
            // A new driver in the slot drops its waiting laps; the driver is only kept while a
            // live session is known.
            case Kind::NEW_CONNECTION:
                forget(d.slot);
                if (sessionRun >= 0 && !over) {
                    driverIn[d.slot] = d.driver;
                } else {
                    driverIn.erase(d.slot);
                }
                break;
            case Kind::CONNECTION_CLOSED:
                forget(d.slot);
                driverIn.erase(d.slot);
                break;
            case Kind::CLIENT_LOADED: break;
            // An empty slot forgets its driver; a connected one sets it and makes required each
            // waiting lap the model credits to this driver. Example: lap 5 arrives on slot 2 with
            // no driver known, so waiting[2] = {5}; car info for slot 2 with laps()[5].driver
            // gives lap 5 as required.
            case Kind::CAR_INFO:
                if (!d.connected) {
                    forget(d.slot);
                    driverIn.erase(d.slot);
                    break;
                }
                driverIn[d.slot] = d.driver;
                for (const int lap : waiting[d.slot]) {
                    if (server.laps()[static_cast<std::size_t>(lap)].driver == d.driver) {
                        required.insert(lap);
                    }
                }
                waiting.erase(d.slot);
                break;
            case Kind::LAP_COMPLETED:
                // The insert into `received` runs before the other tests, so only a lap's first
                // delivery in this process counts: a duplicate of a lap first seen out of session
                // is not required either.
                if (!received.insert(d.lap).second || d.run != sessionRun || over) {
                    break;
                }
                // count guards the lookup so that operator[] adds no slot.
                if (driverIn.count(d.slot) != 0 && driverIn[d.slot] == d.driver) {
                    required.insert(d.lap);
                } else {
                    waiting[d.slot].push_back(d.lap);
                }
                break;
            }
        }
        // `required` gathers the laps of every process.
        first = last;
    }
    return required;
}

} // namespace

std::vector<std::string> checkScenario(DB::Connection& connection, const std::string& raceServer,
                                       const RaceServerModel& server,
                                       const std::vector<WriterHarness::Delivery>& deliveries,
                                       Util::TimePoint origin)
{
    std::vector<std::string> faults;
    const auto& runs = server.runs();
    const auto describeRun = [&](int r) {
        const RaceServerModel::Run& run = runs[static_cast<std::size_t>(r)];
        return "run " + std::to_string(r) + " (" + run.name + " opened " + at(run.openedAt, origin) + ", start " +
               at(run.start, origin) + ")";
    };

    // Rows matching none or several runs get a fault and keep run -1, so their laps also fault as
    // stored in the wrong row.
    std::vector<StoredSession> sessions = storedSessions(connection, raceServer);
    std::map<int, std::vector<std::int64_t>> rowsOfRun;
    std::map<std::int64_t, int> runOfRow;
    for (StoredSession& session : sessions) {
        std::vector<int> candidates;
        for (std::size_t r = 0; r < runs.size(); ++r) {
            // Absolute distance between the two starts: a row starting at 10.300 s and a run at
            // 10.000 s are 300 ms apart, within SAME_START.
            const auto apart = session.start > runs[r].start ? session.start - runs[r].start
                                                             : runs[r].start - session.start;
            if (runs[r].type == session.type + 1 && runs[r].name == session.name && apart <= SAME_START) {
                candidates.push_back(static_cast<int>(r));
            }
        }
        if (candidates.size() != 1) {
            faults.push_back("session row " + std::to_string(session.id) + " (" + session.name + " start " +
                             at(session.start, origin) + ") matches " + std::to_string(candidates.size()) +
                             " session runs of the race server");
            continue;
        }
        session.run = candidates.front();
        rowsOfRun[session.run].push_back(session.id);
        runOfRow[session.id] = session.run;
    }

    // Runs any process got a new-session or session-info packet about.
    std::set<int> heardOf;
    for (const WriterHarness::Delivery& delivery : deliveries) {
        if (delivery.datagram.kind == Kind::NEW_SESSION || delivery.datagram.kind == Kind::SESSION_INFO) {
            heardOf.insert(delivery.datagram.run);
        }
    }
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const std::size_t rows = rowsOfRun[static_cast<int>(r)].size();
        // A run no writer heard of may have no row; more than one row is always a fault.
        if (rows > 1 || (rows == 0 && heardOf.count(static_cast<int>(r)) != 0)) {
            faults.push_back(describeRun(static_cast<int>(r)) + " is stored in " + std::to_string(rows) + " rows");
        }
    }

    const auto stored = storedLaps(connection, raceServer);
    std::set<std::uint32_t> driven;
    std::map<std::int64_t, Util::TimePoint> lastLapOfRow;
    // Indexes here are positions in server.laps(), the same as the loop below uses.
    const std::set<int> required = requiredLaps(server, deliveries);
    for (std::size_t l = 0; l < server.laps().size(); ++l) {
        const RaceServerModel::Lap& lap = server.laps()[l];
        driven.insert(lap.time);
        const auto found = stored.find(lap.time);
        const std::string name = "lap " + std::to_string(lap.time) + " of driver " + std::to_string(lap.slot) +
                                 " completed " + at(lap.completedAt, origin) + " in " + describeRun(lap.run);
        // A lap missing from the database is a fault only when some process had to store it.
        if (found == stored.end()) {
            if (required.count(static_cast<int>(l)) != 0) {
                faults.push_back(name + " was received but not stored");
            }
            continue;
        }
        if (found->second.size() > 1) {
            faults.push_back(name + " is stored " + std::to_string(found->second.size()) + " times");
        }
        // Past a duplicate, only the first stored row is checked.
        const StoredLap& row = found->second.front();
        const auto run = runOfRow.find(row.session);
        if (run == runOfRow.end() || run->second != lap.run) {
            faults.push_back(name + " is stored in session row " + std::to_string(row.session));
        }
        if (row.driver != lap.driver) {
            faults.push_back(name + " is stored under driver " + std::to_string(row.driver));
        }
        // Starts at the default time point, so the first lap's time replaces it.
        auto& last = lastLapOfRow[row.session];
        last = std::max(last, row.finishedAt);
    }
    // Lap times no model lap has.
    for (const auto& [time, rows] : stored) {
        if (driven.count(time) == 0) {
            faults.push_back("stored lap " + std::to_string(time) + " was never driven");
        }
    }

    // Finished rows only: none may keep a stint open or finish before its start or its latest
    // stored lap.
    const auto openStints = openStintsBySession(connection, raceServer);
    for (const StoredSession& session : sessions) {
        if (!session.finished) {
            continue;
        }
        const std::string name = "finished session row " + std::to_string(session.id) + " (" + session.name + ")";
        if (const auto open = openStints.find(session.id); open != openStints.end()) {
            faults.push_back(name + " keeps " + std::to_string(open->second) + " stints open");
        }
        if (session.finish < session.start) {
            faults.push_back(name + " finishes " + at(session.finish, origin) + ", before its start " +
                             at(session.start, origin));
        }
        if (const auto last = lastLapOfRow.find(session.id); last != lastLapOfRow.end() && session.finish < last->second) {
            faults.push_back(name + " finishes " + at(session.finish, origin) + ", before its last lap " +
                             at(last->second, origin));
        }
    }
    return faults;
}

} // namespace Velmora::Scenario
