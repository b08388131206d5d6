#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "util/TimeUtil.hpp"

namespace Velmora::DB {
class Connection;
}

namespace Velmora::HTTP {

// One event of the driver page (not the database record Model::Event).
// Distances and lap counts are 64-bit: laps times metres overflows 32 bits
// long before a driver's career ends.
struct Event {
    std::int64_t event_id = 0; // orders equal times; never written out
    std::string event_name;
    std::string team_name;  // of the driver's last stint in the event; empty without a team
    std::string track_name; // the track configuration's display name
    std::int64_t distance_driven_km = 0;
    std::int64_t total_laps = 0;
    std::int64_t total_valid_laps = 0;
    std::int64_t time_ago_sec = 0; // since the last stint in the event started or finished
    Util::TimePoint latest{};      // when that was: time_ago_sec is counted from it

    // The most recent first (the later `latest`, which time_ago_sec counts
    // back to, so the order is that of time_ago_sec whenever it is counted),
    // equal times in event id order.
    bool operator<(const Event& other) const
    {
        return std::tie(other.latest, event_id) < std::tie(latest, other.event_id);
    }
};

// One line of the top lists: a track configuration or a car and the whole
// kilometres the driver covered in it.
struct TrackDriven {
    std::string display_name;
    std::int64_t distance_driven = 0;
    std::int64_t id = 0; // the track configuration's or the car's; orders equal distances, never written out

    // The most distance first, equal distances in id order.
    bool operator<(const TrackDriven& other) const
    {
        return std::tie(other.distance_driven, id) < std::tie(distance_driven, other.id);
    }
};

// The driver page's summary of one driver: the events driven, the totals over
// them and the five tracks and five cars with the most distance.
//
// Filled by one request; a filled one that is only read (ResultCache keeps
// them) may be read by any number of threads at once.
class DriverDetail {
public:
    // How many lines each top list keeps.
    static constexpr std::size_t TOP_COUNT = 5;

    explicit DriverDetail(std::int64_t user_id) : user_id(user_id) {}

    // Runs the four queries for the driver `userId` on `connection` and fills
    // every member. A driver without stints leaves everything empty. Database
    // errors throw.
    void fetchFromUser(DB::Connection& connection, std::int64_t userId);

    // fetchFromUser without the clock: the events stay in the order read,
    // with their `latest` times and no time_ago_sec, for `at`.
    void fetchStored(DB::Connection& connection, std::int64_t userId);
    // A copy of a stored one as the page shows it at `now`: each event's
    // time_ago_sec counted to `now` in whole seconds, the most recent first.
    DriverDetail at(Util::TimePoint now) const;
    // The bytes it holds, for a cache's bound.
    std::size_t bytes() const;

    std::int64_t user_id;
    std::int64_t total_events = 0;
    std::int64_t total_distance_driven_km = 0;
    std::int64_t total_laps = 0;
    std::int64_t total_valid_laps = 0;
    std::vector<Event> events; // the most recent first
    std::vector<TrackDriven> top_tracks;
    std::vector<TrackDriven> top_cars;

private:
    void fetchEvents(DB::Connection& connection, std::int64_t userId);
    void fetchTopLists(DB::Connection& connection, std::int64_t userId);
};

} // namespace Velmora::HTTP
