#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <spdlog/spdlog.h>

#include "ac/GameState.hpp"
#include "ac/GameStateSupport.hpp"
#include "ac/udp/CarUpdate.hpp"
#include "geometry/GeometryUtil.hpp"
#include "util/Util.hpp"

namespace Velmora::AC {

namespace {

using GameStateSupport::nowMicros;
using Util::truncateToInt32;
using LB::TRACK_STATUS;
using Model::SessionFeed;

// Room for a long lap of samples (over three minutes at ten updates a second),
// so the blob does not grow while the car drives.
constexpr std::size_t TELEMETRY_RESERVE = Model::LapTelemetry::HEADER_SIZE + 2048 * Model::LapTelemetry::SAMPLE_SIZE;

using GameStateSupport::LINE_NEAR_END;
using GameStateSupport::MIN_SAMPLE_SPEED;
// The row's nsp is not moved across the line before the lap-completed packet.
constexpr float LINE_JUST_PAST = 0.01f;
// Pit-lane entry area: nsp window, and distance to the pit lane.
constexpr float PIT_AREA_FROM = 0.7f;
constexpr float PIT_AREA_TO = 0.999f;
constexpr float PIT_AREA_DISTANCE = 5.0f;
// Largest nsp change between two updates that still counts as driving.
constexpr float DRIVING_NSP_CHANGE = 0.1f;
constexpr float TELEPORT_DISTANCE = 12.0f;
// Distance to the nearest edge point beyond which a car is off the track.
constexpr float EDGE_TOLERANCE = 2.0f;

// Where the status rules report what a car did: the rate-limited event lines
// and the session feed (stored and shown live).
struct Reports {
    Util::LogRateLimiter& log;
    const std::function<void(SessionFeed::FEED_TYPE, std::string)>& feed;
};

// What the status rules look at, gathered once per update.
struct Observation {
    Geometry::Point position;
    std::optional<Geometry::Point> previous;
    bool onTrack = false;
    TRACK_STATUS status = TRACK_STATUS::NO_ROW;
    float newNsp = 0.0f;
    std::uint16_t speed = 0;
    float nspChange = 0.0f;
};

// The row's nsp follows the car, except across the line before the lap completion was seen.
void followNsp(LB::LeaderBoardEntry& row, float nsp)
{
    if (row.lapJustCompleted) {
        if (nsp < row.nspAtLapEnd) {
            if (nsp < 1.0f) {
                row.carState.nsp = nsp;
            }
            row.lapJustCompleted = false;
        }
        return;
    }
    const bool crossedBeforeLapPacket = row.carState.nsp > LINE_NEAR_END && nsp < LINE_JUST_PAST;
    if (!crossedBeforeLapPacket && nsp < 1.0f) {
        row.carState.nsp = nsp;
    }
}

// Moves the row to the packet's position and notes what the status rules read
// from it (without a row: status NO_ROW, no previous position); answers the
// row's nsp before the move, 0 without a row. One lookup per update.
float moveRow(LB::LeaderBoard& board, const LB::LeaderBoardID& id, const UDP::CarUpdate& packet, Observation& seen)
{
    float oldNsp = 0.0f;
    board.update(id, [&](LB::LeaderBoardEntry& row) {
        oldNsp = row.carState.nsp;
        seen.previous = Geometry::Point{row.carState.x, row.carState.z};
        row.carState.x = packet.position.x;
        row.carState.z = packet.position.z;
        row.carState.speed = static_cast<std::uint16_t>(static_cast<std::uint32_t>(truncateToInt32(packet.speed)));
        row.carState.gear = static_cast<std::int8_t>(packet.gear);
        row.carState.rpm = packet.engineRpm;
        followNsp(row, packet.normalizedSplinePos);
        seen.status = row.trackStatus;
        seen.newNsp = row.carState.nsp;
        seen.speed = row.carState.speed;
    });
    return oldNsp;
}

void writeStatus(LB::LeaderBoard& board, const LB::LeaderBoardID& id, TRACK_STATUS status)
{
    board.update(id, [status](LB::LeaderBoardEntry& row) { row.trackStatus = status; });
}

bool nearTrackEdge(const TrackMap& map, const Geometry::Point& p)
{
    if (map.sideLanes.size() <= 1) {
        return false;
    }
    const auto within = [&p](const TrackMap::TrackPoint& edge) {
        return std::hypot(edge.x - p.x, edge.y - p.y) <= EDGE_TOLERANCE;
    };
    for (const TrackMap::SideLanePoint& side : map.sideLanes) {
        if (within(side.left) || within(side.right)) {
            return true;
        }
    }
    return false;
}

// In the pit lane (or without a row): crossing the pit entry or exit line.
void checkPitLines(const Reports& reports, const TrackMap& map, GameState::UserState& slot, const Observation& seen)
{
    const PitBoundary& boundary = map.pitBoundary;
    if (!seen.previous || seen.previous->x == 0 || seen.previous->y == 0 || !boundary.hasEntry()) {
        return;
    }
    const Geometry::Segment moved{*seen.previous, seen.position};
    const std::int64_t teamId = slot.teamId;
    const std::int64_t userId = slot.user.user_id;
    const std::int64_t carId = slot.car.car_id;
    if (Geometry::Util::pointSegmentsIntersects(moved, boundary.entry)) {
        slot.pitTimerStart = nowMicros();
        reports.log.log("Crossed pit entry line", spdlog::level::info, "{} ({}) crossed pit entry line with speed {}. Pit stop timer started", slot.user.name,
                     slot.user.steam64_id, seen.speed);
        reports.feed(SessionFeed::PIT_ENTRY, SessionFeed::driverCarDetail(teamId, userId, carId));
    } else if (Geometry::Util::pointSegmentsIntersects(moved, boundary.exit)) {
        const std::int64_t pitTime = (nowMicros() - slot.pitTimerStart) / 1000;
        reports.log.log("Crossed pit exit line", spdlog::level::info, "{} ({}) crossed pit exit line with speed {}. Pit stop timer stopped. Approx pitstop time {} ms",
                     slot.user.name, slot.user.steam64_id, seen.speed, pitTime);
        reports.feed(SessionFeed::PIT_EXIT,
                    SessionFeed::pitExitDetail(teamId, userId, carId, pitTime));
    }
}

// On or off the track (not in the pit lane): the car left the track edges.
std::optional<TRACK_STATUS> leftTheTrack(const Reports& reports, const TrackMap& map, GameState::UserState& slot,
                                         const Observation& seen)
{
    const float toPitLane = TrackMap::distanceFromPolyLine(seen.position, map.pitLane);
    if (seen.newNsp >= PIT_AREA_FROM && seen.newNsp <= PIT_AREA_TO && seen.nspChange <= DRIVING_NSP_CHANGE &&
        toPitLane < PIT_AREA_DISTANCE) {
        return TRACK_STATUS::PIT_LANE;
    }
    if (seen.nspChange > DRIVING_NSP_CHANGE && toPitLane < TELEPORT_DISTANCE) {
        slot.pitTimerStart = nowMicros();
        reports.log.log("Teleported to pit", spdlog::level::info, "Looks like {} ({}) teleported to pit", slot.user.name, slot.user.steam64_id);
        reports.feed(SessionFeed::TELEPORT_TO_PIT,
                    SessionFeed::driverCarDetail(slot.teamId, slot.user.user_id, slot.car.car_id));
        return TRACK_STATUS::PIT_LANE;
    }
    if (seen.status == TRACK_STATUS::OFF_TRACK || nearTrackEdge(map, seen.position)) {
        return std::nullopt;
    }
    reports.log.log("Went offtrack", spdlog::level::info, "{} ({}) went offtrack near nsp: {}", slot.user.name, slot.user.steam64_id, seen.newNsp);
    return TRACK_STATUS::OFF_TRACK;
}

// The row's next track status; none when it stays.
std::optional<TRACK_STATUS> nextTrackStatus(const Reports& reports, const TrackMap& map, GameState::UserState& slot,
                                            const Observation& seen)
{
    if (seen.status == TRACK_STATUS::PIT_LANE || seen.status == TRACK_STATUS::NO_ROW) {
        if (seen.onTrack) {
            return TRACK_STATUS::ON_TRACK;
        }
        checkPitLines(reports, map, slot, seen);
        return std::nullopt;
    }
    if (seen.onTrack) {
        if (seen.status != TRACK_STATUS::OFF_TRACK) {
            return std::nullopt;
        }
        reports.log.log("Rejoined the track", spdlog::level::info, "{} ({}) rejoines the track near nsp: {} with speed: {}", slot.user.name, slot.user.steam64_id,
                     seen.newNsp, seen.speed);
        return TRACK_STATUS::ON_TRACK;
    }
    return leftTheTrack(reports, map, slot, seen);
}

} // namespace

void GameState::handleCarUpdate(DB::Connection& connection, const UDP::CarUpdate& packet)
{
    std::lock_guard lock(stateMutex);
    if (!acceptsCarReport(packet.carId, "car update")) {
        return;
    }
    UserState& slot = userStates[packet.carId];
    if (slot.stint.is_finished) {
        return;
    }
    Observation seen;
    seen.position = {packet.position.x, packet.position.z};

    if (settings.lapTelemetryEnabled && slot.minSpeed >= MIN_SAMPLE_SPEED) {
        std::vector<std::uint8_t>& blob = slot.telemetry.telemetry;
        if (blob.capacity() < TELEMETRY_RESERVE) {
            blob.reserve(TELEMETRY_RESERVE);
        }
        slot.telemetry.addSample(packet.normalizedSplinePos, packet.gear, packet.speed, seen.position.x,
                                 seen.position.y);
    }

    const LB::LeaderBoardID id = slot.leaderBoardId();
    const float oldNsp = moveRow(leaderBoard, id, packet, seen);

    if (const auto quad = trackMap.isOnTrack(seen.position, slot.trackQuadHint)) {
        seen.onTrack = true;
        slot.trackQuadHint = *quad;
    }

    seen.nspChange = std::fabs(oldNsp - seen.newNsp);
    const std::function<void(SessionFeed::FEED_TYPE, std::string)> feed =
        [this, &connection](SessionFeed::FEED_TYPE type, std::string detail) {
            publishFeed(connection, type, std::move(detail));
        };
    const auto status = nextTrackStatus(Reports{eventLog, feed}, trackMap, slot, seen);
    if (status && *status != seen.status) {
        writeStatus(leaderBoard, id, *status);
    }

    if (packet.speed > static_cast<float>(slot.lap.max_speed)) {
        slot.lap.max_speed = truncateToInt32(packet.speed);
    }
    slot.minSpeed = std::min(slot.minSpeed, packet.speed);
}

} // namespace Velmora::AC
