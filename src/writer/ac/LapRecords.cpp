#include "ac/LapRecords.hpp"

#include "db/Assignments.hpp"
#include "db/Connection.hpp"
#include "model/ModelBase.hpp"
#include "model/Tables.hpp"
#include "util/Util.hpp"

namespace Velmora::AC {

namespace {

// The keys the records held before the lap's transaction.
struct Keys {
    std::int64_t lap = 0;
    std::int64_t stint = 0;
    std::int64_t stintBestLap = 0;
    std::int64_t session = 0;
    std::int64_t feed = 0;

    explicit Keys(const LapRecords& r)
        : lap(r.lap.stint_lap_id), stint(r.stint.session_stint_id), stintBestLap(r.stint.best_lap_id),
          session(r.session.session_id), feed(r.feed != nullptr ? r.feed->session_feed_id : 0)
    {
    }

    // Gives the records their keys back: nothing the transaction took counts.
    void restore(LapRecords& r) const
    {
        r.lap.stint_lap_id = lap;
        r.stint.session_stint_id = stint;
        r.stint.best_lap_id = r.stintBestLap ? lap : stintBestLap;
        r.session.session_id = session;
        if (r.feed != nullptr) {
            r.feed->session_feed_id = feed;
        }
    }
};

// The lap row's completion time goes in on its own: the record's save never writes it.
void stampLapFinished(DB::Connection& connection, Model::StintLap& lap)
{
    namespace c = Model::stint_lap_t_;
    lap.finished_at = Util::currentSqlTimestamp();
    Model::ModelBase::runInTransaction(connection, [&] {
        DB::Assignments<Model::stint_lap_t> values;
        values.set<c::finished_at>(lap.finished_at);
        values.updateWhere<c::stint_lap_id>(lap.stint_lap_id).execute(connection);
    });
}

void saveEach(DB::Connection& connection, LapRecords& r)
{
    r.lap.save(connection);
    stampLapFinished(connection, r.lap);
    if (r.telemetry != nullptr) {
        r.telemetry->lap_id = r.lap.stint_lap_id;
        r.telemetry->save(connection);
    }
    if (r.feed != nullptr) {
        r.feed->save(connection);
    }
    if (r.stintBestLap) {
        r.stint.best_lap_id = r.lap.stint_lap_id;
    }
    r.stint.save(connection);
    r.session.save(connection);
}

} // namespace

void storeLapRecords(DB::Connection& connection, LapRecords& records)
{
    const Keys before(records);
    bool committed = false;
    try {
        committed = Model::ModelBase::runInTransaction(connection, [&] {
            before.restore(records); // a try after a lost connection starts over
            saveEach(connection, records);
        });
    } catch (...) {
        before.restore(records);
        throw;
    }
    if (!committed) {
        before.restore(records);
    }
}

} // namespace Velmora::AC
