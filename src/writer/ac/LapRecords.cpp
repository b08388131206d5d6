#include "ac/LapRecords.hpp"

#include "db/Connection.hpp"
#include "model/ModelBase.hpp"
#include "model/TrackBestLap.hpp"
#include "util/Util.hpp"

namespace Velmora::AC {

namespace {

// The keys and stint counts the records held before the lap's transaction.
struct Before {
    std::int64_t lap = 0;
    std::int64_t stint = 0;
    std::int64_t stintBestLap = 0;
    std::int32_t laps = 0;
    std::int32_t validLaps = 0;
    std::int64_t session = 0;
    std::int64_t feed = 0;

    explicit Before(const LapRecords& r)
        : lap(r.lap.stint_lap_id), stint(r.stint.session_stint_id), stintBestLap(r.stint.best_lap_id),
          laps(r.stint.laps), validLaps(r.stint.valid_laps), session(r.session.session_id),
          feed(r.feed != nullptr ? r.feed->session_feed_id : 0)
    {
    }

    // Gives the records their keys and counts back: nothing the transaction took counts.
    void restore(LapRecords& r) const
    {
        r.lap.stint_lap_id = lap;
        r.stint.session_stint_id = stint;
        r.stint.best_lap_id = stintBestLap;
        r.stint.laps = laps;
        r.stint.valid_laps = validLaps;
        r.session.session_id = session;
        if (r.feed != nullptr) {
            r.feed->session_feed_id = feed;
        }
    }
};

// What goes with the lap's row: counted in the stint, its trace and its feed entry.
void saveWithLap(DB::Connection& connection, LapRecords& r)
{
    r.stint.laps += 1;
    if (r.clean) {
        r.stint.valid_laps += 1;
    }
    if (r.stintBestLap) {
        r.stint.best_lap_id = r.lap.stint_lap_id;
    }
    if (r.telemetry != nullptr) {
        r.telemetry->lap_id = r.lap.stint_lap_id;
        r.telemetry->save(connection);
    }
    if (r.feed != nullptr) {
        r.feed->save(connection);
    }
}

void saveEach(DB::Connection& connection, LapRecords& r)
{
    r.lap.saveCompleted(connection);
    if (r.lap.stint_lap_id != 0) {
        saveWithLap(connection, r);
    }
    r.stint.save(connection);
    if (r.lap.stint_lap_id != 0 && r.stintBestLap) {
        // After the stint's save: the summary takes only a lap its stint holds as best.
        Model::ModelBase::runOneStatement(connection,
                                          [&] { Model::offerTrackBestLap(connection, r.lap.stint_lap_id); });
    }
    r.session.save(connection);
}

} // namespace

bool storeLapRecords(DB::Connection& connection, LapRecords& records)
{
    const Before before(records);
    bool committed = false;
    try {
        committed = Model::ModelBase::runInTransaction(connection, [&] {
            before.restore(records); // a try run again starts over
            saveEach(connection, records);
        });
    } catch (...) {
        before.restore(records);
        throw;
    }
    if (!committed) {
        before.restore(records);
        return false;
    }
    return records.lap.stint_lap_id != 0;
}

} // namespace Velmora::AC
