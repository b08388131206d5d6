// The driver page's queries: the events a driver took part in, the distance
// per track configuration and car, and the names of the top lists.
#include "results/DriverDetail.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "db/IdList.hpp"
#include "db/Join.hpp"
#include "db/SelectList.hpp"
#include "db/Statement.hpp"
#include "model/Tables.hpp"
#include "results/ResultSql.hpp"
#include "util/Util.hpp"

namespace Velmora::HTTP {

namespace {

namespace stint = Model::session_stint_t_;
namespace track = Model::track_config_t_;
using Model::car_t_::car_id;
using Model::event_t_::event_id;
using Model::session_t_::session_id;

constexpr std::int64_t METRES_PER_KM = 1000;
constexpr std::int64_t MICROSECONDS_PER_SECOND = 1'000'000;

// Distances are products of laps and metres: formed in 64 bits.
std::int64_t wholeKilometres(std::int64_t laps, std::int64_t lengthMetres)
{
    return laps * lengthMetres / METRES_PER_KM;
}

// Columns of the derived table d below, and of the events query.
using d_event_id = DB::Computed<"d.event_id_", DB::ValueType::INTEGER, DB::NOT_NULL>;
using d_laps = DB::Computed<"d.laps_">;
using d_valid_laps = DB::Computed<"d.valid_laps_">;
using EventColumns =
    DB::SelectList<d_event_id, Model::event_t_::name, track::display_name, stint::started_at, stint::finished_at,
                   DB::OuterJoined<Model::team_t_::name>, d_laps, d_valid_laps, track::length>;

// d: per event of the driver, the last stint and the sums of laps and valid
// laps (as every result counts them, from the lap rows) over every stint of
// the driver in it; joined to that last stint for its times and team, and to
// the event and its track configuration. The join order is fixed with d
// first: left to choose, the optimizer ran d once for every event stored (a
// lateral derived table), so the driver page grew with the whole history
// instead of the driver's own stints.
DB::Statement eventsStatement(std::int64_t userId)
{
    DB::Statement statement(
        "SELECT STRAIGHT_JOIN " + EventColumns::sql() + " FROM (SELECT " +
        DB::qualified<Model::session_t_::event_id>() + " AS event_id_, MAX(" + DB::qualified<stint::session_stint_id>() +
        ") AS last_stint_, SUM(" + ResultSql::stint_laps_with_time::sql() + ") AS laps_, SUM(" +
        ResultSql::stint_valid_laps_with_time::sql() + ") AS valid_laps_ FROM " +
        DB::quotedTable<Model::session_stint_t>() + DB::innerJoin<session_id, stint::session_id>() + " WHERE " +
        DB::qualified<stint::user_id>() + "=");
    statement.bind(userId).append(
        " GROUP BY " + DB::qualified<Model::session_t_::event_id>() + ") AS d INNER JOIN " +
        DB::quotedTable<Model::session_stint_t>() + " ON " + DB::qualified<stint::session_stint_id>() +
        "=d.last_stint_ INNER JOIN " + DB::quotedTable<Model::event_t>() + " ON " + DB::qualified<event_id>() +
        "=" + d_event_id::sql() + DB::innerJoin<track::track_config_id, Model::event_t_::track_config_id>() +
        DB::leftJoin<Model::team_member_t_::team_member_id, stint::team_member_id>() +
        DB::leftJoin<Model::team_t_::team_id, Model::team_member_t_::team_id>());
    return statement;
}

Event eventOf(const EventColumns::Selected& row)
{
    Event event;
    event.event_id = row.get<d_event_id>();
    event.event_name = row.get<Model::event_t_::name>();
    event.track_name = row.get<track::display_name>();
    event.team_name = row.get<DB::OuterJoined<Model::team_t_::name>>();
    event.total_laps = row.get<d_laps>();
    event.total_valid_laps = row.get<d_valid_laps>();
    event.distance_driven_km = wholeKilometres(event.total_laps, row.get<track::length>());
    event.latest = std::max(row.get<stint::started_at>(), row.get<stint::finished_at>());
    return event;
}

// The columns of the distance query.
using x_laps = DB::Computed<"SUM(x.laps_)">;
struct max_length : DB::Expression<DB::ValueType::INTEGER> {
    static std::string sql() { return "MAX(" + DB::qualified<track::length>() + ")"; }
};
using DistanceColumns = DB::SelectList<track::track_config_id, car_id, max_length, x_laps>;

// x: the driver's laps with a time per session and car, read from the
// driver's own stints first; the optimizer started from every event when the
// joins came first.
DB::Statement distanceStatement(std::int64_t userId)
{
    DB::Statement statement(
        "SELECT " + DistanceColumns::sql() + " FROM (SELECT " + DB::qualified<stint::session_id>() +
        " AS session_id_, " + DB::qualified<stint::car_id>() + " AS car_id_, SUM(" +
        ResultSql::stint_laps_with_time::sql() + ") AS laps_ FROM " + DB::quotedTable<Model::session_stint_t>() +
        " WHERE " + DB::qualified<stint::user_id>() + "=");
    statement.bind(userId).append(
        " GROUP BY " + DB::qualified<stint::session_id>() + ", " + DB::qualified<stint::car_id>() + ") AS x INNER JOIN " +
        DB::quotedTable<Model::session_t>() + " ON " + DB::qualified<session_id>() + "=x.session_id_ INNER JOIN " +
        DB::quotedTable<Model::car_t>() + " ON " + DB::qualified<car_id>() + "=x.car_id_" +
        DB::innerJoin<event_id, Model::session_t_::event_id>() +
        DB::innerJoin<track::track_config_id, Model::event_t_::track_config_id>() + " GROUP BY " +
        DB::qualified<track::track_config_id>() + ", " + DB::qualified<car_id>());
    return statement;
}

using Distances = std::unordered_map<std::int64_t, std::int64_t>;

std::vector<std::int64_t> keysOf(const Distances& distances)
{
    std::vector<std::int64_t> keys;
    keys.reserve(distances.size());
    for (const auto& [id, distance] : distances) {
        keys.push_back(id);
    }
    return keys;
}

// The display names of the ids in `distances` (table of column Id), each with
// its distance, the most distance first, cut to the top lines.
template <typename Id, typename Name>
std::vector<TrackDriven> topList(DB::Connection& connection, const Distances& distances)
{
    using Names = DB::SelectList<Id, Name>;
    const DB::Statement statement("SELECT " + Names::sql() + " FROM " + DB::quotedTable<typename Id::table>() +
                                  " WHERE " + DB::inIdList<Id>(keysOf(distances)));
    std::vector<TrackDriven> top;
    Names::forEachRow(statement, connection, [&](const typename Names::Selected& row) {
        const std::int64_t id = row.template get<Id>();
        top.push_back({row.template get<Name>(), distances.at(id), id});
    });
    std::sort(top.begin(), top.end());
    top.resize(std::min(top.size(), DriverDetail::TOP_COUNT));
    return top;
}

} // namespace

void DriverDetail::fetchFromUser(DB::Connection& connection, std::int64_t userId)
{
    const Util::TimePoint now = Util::currentSqlTimestamp();
    fetchStored(connection, userId);
    *this = at(now);
}

void DriverDetail::fetchStored(DB::Connection& connection, std::int64_t userId)
{
    fetchEvents(connection, userId);
    fetchTopLists(connection, userId);
}

DriverDetail DriverDetail::at(Util::TimePoint now) const
{
    DriverDetail timed = *this;
    for (Event& event : timed.events) {
        event.time_ago_sec = (now - event.latest).count() / MICROSECONDS_PER_SECOND;
    }
    std::sort(timed.events.begin(), timed.events.end());
    return timed;
}

std::size_t DriverDetail::bytes() const
{
    std::size_t bytes = sizeof(DriverDetail) + events.capacity() * sizeof(Event) +
                        (top_tracks.capacity() + top_cars.capacity()) * sizeof(TrackDriven);
    // Texts longer than the short-string buffer have a block of their own.
    const auto text = [](const std::string& value) { return value.size() < 16 ? 0 : value.capacity() + 1; };
    for (const Event& event : events) {
        bytes += text(event.event_name) + text(event.team_name) + text(event.track_name);
    }
    for (const auto* list : {&top_tracks, &top_cars}) {
        for (const TrackDriven& line : *list) {
            bytes += text(line.display_name);
        }
    }
    return bytes;
}

void DriverDetail::fetchEvents(DB::Connection& connection, std::int64_t userId)
{
    EventColumns::forEachRow(eventsStatement(userId), connection, [&](const EventColumns::Selected& row) {
        Event& event = events.emplace_back(eventOf(row));
        total_distance_driven_km += event.distance_driven_km;
        total_laps += event.total_laps;
        total_valid_laps += event.total_valid_laps;
    });
    total_events = static_cast<std::int64_t>(events.size());
}

// Each group of track configuration and car is cut to whole kilometres
// before it is added, to its track and to its car.
void DriverDetail::fetchTopLists(DB::Connection& connection, std::int64_t userId)
{
    Distances tracks;
    Distances cars;
    DistanceColumns::forEachRow(distanceStatement(userId), connection, [&](const DistanceColumns::Selected& row) {
        const std::int64_t km = wholeKilometres(row.get<x_laps>(), row.get<max_length>());
        tracks[row.get<track::track_config_id>()] += km;
        cars[row.get<car_id>()] += km;
    });
    top_tracks = topList<track::track_config_id, track::display_name>(connection, tracks);
    top_cars = topList<car_id, Model::car_t_::display_name>(connection, cars);
}

} // namespace Velmora::HTTP
