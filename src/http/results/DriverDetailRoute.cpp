// The driver page's route: the summary of one driver. What the page is built
// from is kept in the server's ResultCache for the driver's validator; the
// ages ("time_ago_sec") are counted for each answer, so a kept page never
// shows them as they were.
#include <memory>
#include <string>

#include "ControllerBase.hpp"
#include "ResultCache.hpp"
#include "Router.hpp"
#include "RouteValues.hpp"
#include "ServerResources.hpp"
#include "results/DriverDetail.hpp"
#include "results/InlineJsonObject.hpp"
#include "results/ResultValidator.hpp"
#include "util/TimeUtil.hpp"

namespace Velmora::HTTP {

namespace {

// event_id and latest are never written; team_name is left out entirely when the event has no
// team, so readers must treat the key as optional.
std::string eventJson(const Event& event)
{
    InlineJsonObject json;
    json.member("event_name", event.event_name).member("track_name", event.track_name);
    if (!event.team_name.empty()) {
        json.member("team_name", event.team_name);
    }
    return json.member("distance_driven_km", event.distance_driven_km)
        .member("total_laps", event.total_laps)
        .member("total_valid_laps", event.total_valid_laps)
        .member("time_ago_sec", event.time_ago_sec)
        .str();
}

// The same TrackDriven type serves both lists; only the key of the name tells a track line from a
// car line, and the id stays out of the answer.
std::string trackJson(const TrackDriven& track)
{
    return InlineJsonObject()
        .member("track_name", track.display_name)
        .member("distance_driven", track.distance_driven)
        .str();
}

std::string carJson(const TrackDriven& car)
{
    return InlineJsonObject().member("car_name", car.display_name).member("distance_driven", car.distance_driven).str();
}

// The arrays are written as raw JSON: their elements are joined by a bare ",", while the object's
// own members are joined by ", ".
std::string driverJson(const DriverDetail& driver)
{
    return InlineJsonObject()
        .member("user_id", driver.user_id)
        .member("total_events", driver.total_events)
        .member("total_distance_driven_km", driver.total_distance_driven_km)
        .member("total_laps", driver.total_laps)
        .member("total_valid_laps", driver.total_valid_laps)
        .rawMember("events", inlineJsonArray(driver.events, eventJson))
        .rawMember("top_tracks", inlineJsonArray(driver.top_tracks, trackJson))
        .rawMember("top_cars", inlineJsonArray(driver.top_cars, carJson))
        .str();
}

} // namespace

void Router::getDriverDetail(BaseSession& session, const Request& request, const PathValues& values)
{
    PathIds::withId(
        session, request, values,
        [&](std::int64_t userId) {
            DB::Connection& connection = ControllerBase::getConnection();
            // The validator query runs on every request, before the cache is consulted.
            const std::string validator = ResultValidator::ofDriver(connection, userId);
            const auto stored = session.resources().results.obtain<DriverDetail>(
                "driver/" + std::to_string(userId), validator, [&] {
                    // The builder keeps the result of fetchStored, which holds no ages, and
                    // reports bytes() as its size for the cache's bound.
                    auto driver = std::make_shared<DriverDetail>(userId);
                    driver->fetchStored(connection, userId);
                    return ResultCache::Built<DriverDetail>{driver, driver->bytes()};
                });
            // at() works on a copy, so the shared stored summary is never changed by a request; an
            // event whose latest is 10:00:00 gets time_ago_sec 330 when now is 10:05:30, and the
            // copy lists the most recent first.
            const DriverDetail driver = stored->at(Util::currentSqlTimestamp());
            ControllerBase::responseOkRequest(session, request, "driver", driverJson(driver));
        });
}

} // namespace Velmora::HTTP
