/*
 * Records completed laps, sector splits, tyre changes and collisions reported for a car slot. Each
 * is stored against the slot's stint and reflected in the leader board row and session feed.
 * completeLap fills slot.lap from the report, judges whether it is clean and a best lap, and
 * stores it with storeLapRecords before committing any best time. It then opens the next lap
 * unless the chequered flag ended the stint. Laps of a free slot with no previous driver are kept
 * per slot, up to KEPT_LAPS_PER_SLOT. They are replayed through completeLap by storeKeptLaps once
 * applyCarInfo connects a driver, or discarded by dropKeptLaps. The handlers take stateMutex; the
 * helpers they call do not.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include <spdlog/spdlog.h>

#include "ac/GameState.hpp"
#include "ac/GameStateSupport.hpp"
#include "ac/LapRecords.hpp"
#include "ac/udp/ClientEvent.hpp"
#include "ac/udp/LapCompleted.hpp"
#include "db/Connection.hpp"
#include "model/Tables.hpp"
#include "util/Util.hpp"

namespace Velmora::AC {

namespace {

using GameStateSupport::keepBest;
using GameStateSupport::nowMicros;
using Util::truncateToInt32;
using Model::SessionFeed;

using GameStateSupport::LINE_NEAR_END;
using GameStateSupport::MIN_SAMPLE_SPEED;
// Two reports of one car-to-car collision arrive within this time (microseconds).
constexpr std::int64_t MIRROR_WINDOW_US = 1999999;
// The impact speeds of the two reports must agree within this much to be taken for one collision.
constexpr float MIRROR_SPEED_TOLERANCE = 0.01f;
// A duplicated datagram arrives moments after the first; no lap is that short.
constexpr std::chrono::seconds DUPLICATE_WITHIN{2};

// Lap and sector times are signed 32-bit; differences wrap instead of overflowing.
std::int32_t wrapped(std::int64_t value)
{
    // 3000000000, for example, becomes -1294967296.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// Sector 3 follows from the lap time; sector 2 too when only sector 1 was logged.
void completeSectors(Model::StintLap& lap)
{
    if (lap.sector_1 == 0) {
        return;
    }
    if (lap.sector_2 == 0) {
        // Lap time 90000 with sector 1 at 30000 gives sector 2 as 60000 and no sector 3.
        lap.sector_2 = wrapped(std::int64_t{lap.time} - lap.sector_1);
        lap.sector_3 = 0;
        return;
    }
    // Lap time 90000 with sectors 30000 and 32000 gives sector 3 as 28000.
    lap.sector_3 = wrapped(std::int64_t{lap.time} - lap.sector_1 - lap.sector_2);
}

bool chequeredFlagIn(const UDP::LapCompleted& packet, std::uint8_t carId)
{
    for (const UDP::CarLap& car : packet.cars) {
        if (car.carId == carId && car.hasFinished) {
            return true;
        }
    }
    return false;
}

// The best-lap feed entry the slot's lap earns when it is stored: a stint
// best, and a session best when it also beats `overallBest`; none for a lap
// that is not clean or beats neither.
std::optional<SessionFeed> bestLapEntryFor(const GameState::UserState& slot, bool clean, std::int32_t overallBest,
                                           std::int64_t sessionId, Util::TimePoint at)
{
    const Model::StintLap& lap = slot.lap;
    // The lap must be strictly faster than the stint best. With a stint best of 91000, a 90800 lap
    // earns an entry and a 91000 lap does not.
    if (!clean || (slot.stintBestLapTime != -1 && lap.time >= slot.stintBestLapTime)) {
        return std::nullopt;
    }
    // With an overall best of 90500, a 90400 lap is a session best and a 90800 lap only a stint
    // best.
    const SessionFeed::FEED_TYPE type = lap.time < overallBest ? SessionFeed::SESSION_BEST_LAP
                                                               : SessionFeed::STINT_BEST_LAP;
    return SessionFeed(sessionId, type,
                       SessionFeed::lapTimeDetail(slot.teamId, slot.user.user_id, slot.car.car_id, lap.time),
                       at);
}

struct LapOutcome {
    // This refers to slot.lap, so an outcome must not outlive the call that records it.
    const Model::StintLap& lap;
    bool clean = false;
    bool chequered = false;
};

void recordLapInRow(LB::LeaderBoard& board, const LB::LeaderBoardID& id, const LapOutcome& outcome)
{
    const Model::StintLap& lap = outcome.lap;
    board.update(id, [&](LB::LeaderBoardEntry& row, LB::LeaderBoardSession& session) {
        GameStateSupport::countLapInRow(row, lap, outcome.clean, session.isRace);
        row.connectionStatus = LB::CONNECTION_STATUS::CONNECTED;
        // Only a car about to cross the line waits for its nsp to restart; one that
        // already reported a position past the line keeps following the car.
        if (row.carState.nsp > LINE_NEAR_END) {
            row.nspAtLapEnd = row.carState.nsp;
            row.carState.nsp = 0.0f;
            row.lapJustCompleted = true;
        }
        row.currentLap.sector3 = lap.sector_3;
        row.currentLap.time = lap.time;
        row.lapFlag = outcome.clean ? 0 : 3;
        if (outcome.chequered) {
            row.finished = true;
            if (session.isRace) {
                // A race car that has finished shows no running lap.
                row.currentLap = {};
            }
        }
        // -1 means the session's start grip is not set yet, so the first recorded lap sets it.
        if (session.startGrip == -1.0f) {
            session.startGrip = lap.grip;
        }
        session.currentGrip = lap.grip;
    });
}

// Whether `packet` repeats the slot's last lap report: the same report
// arriving again at once is a duplicated datagram (no real lap is completed
// within moments of the previous one).
bool repeatsLastLap(const GameState::UserState& slot, const UDP::LapCompleted& packet, Util::TimePoint receivedAt)
{
    return slot.lastLap && slot.lastLap->packet.sameReportAs(packet) &&
           receivedAt - slot.lastLap->receivedAt <= DUPLICATE_WITHIN;
}

} // namespace

void GameState::handleLapCompleted(DB::Connection& connection, const UDP::LapCompleted& packet,
                                   Util::TimePoint receivedAt)
{
    std::lock_guard lock(stateMutex);
    // A slot that had a driver in this session is free because the driver
    // left: a late lap of theirs is no lap of the next driver.
    if (packet.carId < userStates.size() && currentSession && userStates[packet.carId].user.user_id == 0 &&
        userStates[packet.carId].previousUserId == 0) {
        keepLap(packet, receivedAt);
        return;
    }
    if (!acceptsCarReport(packet.carId, "lap completed")) {
        return;
    }
    completeLap(connection, packet, receivedAt);
}

void GameState::completeLap(DB::Connection& connection, const UDP::LapCompleted& packet, Util::TimePoint receivedAt)
{
    UserState& slot = userStates[packet.carId];
    // A stint ended by the chequered flag takes no more laps.
    if (slot.stint.is_finished) {
        return;
    }
    if (repeatsLastLap(slot, packet, receivedAt)) {
        reportLog.log("Repeated lap report", spdlog::level::warn,
                      "Ignoring a lap report of car {} that repeats its previous one", static_cast<unsigned>(packet.carId));
        return;
    }
    Model::StintLap& lap = slot.lap;
    lap.cuts = packet.cuts;
    lap.grip = packet.gripLevel;
    lap.time = wrapped(packet.lapTime);
    if (lap.time != 0) {
        const float length = static_cast<float>(currentTrackConfig ? currentTrackConfig->length : 0);
        // Average speed is track length times 3600 over lap time: length 5000 and time 100000 give
        // 180. It is 0 without a track config and skipped for a lap time of 0.
        lap.avg_speed = truncateToInt32(length * 3600.0f / static_cast<float>(lap.time));
        completeSectors(lap);
    }

    // A lap without a time is never valid nor a best lap.
    const bool clean = GameStateSupport::isCleanLap(lap);
    // A lap during which no car update came has no trace to keep.
    const bool keepTrace = settings.lapTelemetryEnabled && clean && slot.minSpeed >= MIN_SAMPLE_SPEED &&
                           slot.telemetry.sampleCount() > 0;
    std::optional<SessionFeed> bestLapFeed =
        bestLapEntryFor(slot, clean, overallBestLapTime, currentSession->session_id, receivedAt);
    bool bestLapEntry = bestLapFeed.has_value();
    const bool chequered = chequeredFlagIn(packet, packet.carId);
    if (chequered) {
        // Later reports for this stint are ignored from here on.
        slot.stint.is_finished = true;
    }
    if (currentSession->start_grip == -1.0f) {
        currentSession->start_grip = packet.gripLevel;
    }
    currentSession->current_grip = packet.gripLevel;

    lap.finished_at = receivedAt;
    // The report is remembered before the store, so a repeat is rejected even when storing fails.
    slot.lastLap = UserState::LapReport{packet, receivedAt};
    LapRecords records{lap,          keepTrace ? &slot.telemetry : nullptr, slot.stint, clean,
                       bestLapEntry, bestLapEntry ? &*bestLapFeed : nullptr, *currentSession};
    // Only a stored lap counts: best times move with it.
    const bool stored = storeLapRecords(connection, records);
    if (stored) {
        // Kept laps are stored after later laps of other cars.
        known.firstLap = std::min(known.firstLap.value_or(receivedAt), receivedAt);
        known.lastLap = std::max(known.lastLap.value_or(receivedAt), receivedAt);
    }
    // A best lap that failed to store leaves the stint and session bests unchanged and sends no
    // feed entry.
    bestLapEntry = stored && bestLapEntry;
    if (bestLapEntry) {
        slot.stintBestLapTime = lap.time;
        if (bestLapFeed->type == SessionFeed::SESSION_BEST_LAP) {
            overallBestLapTime = lap.time;
        }
        leaderBoard.handleSessionFeed(*bestLapFeed); // not queued when it was not stored
    }
    if (settings.lapTelemetryEnabled) {
        if (!keepTrace) {
            spdlog::debug("Not saving telemetry for lap id: {}", lap.stint_lap_id);
        }
        // Telemetry and minimum speed restart for the next lap whether or not this trace was kept.
        slot.minSpeed = UserState::NO_SPEED_SEEN;
        slot.telemetry.reset();
    }

    // The leader board row is updated whether or not the lap was stored.
    recordLapInRow(leaderBoard, slot.leaderBoardId(), LapOutcome{lap, clean, chequered});

    eventLog.log("Completed a lap", spdlog::level::info, "{} ({}) completed a lap{} in {} ms with {} cuts, {} crashes at grip {} and max speed {}",
                 slot.user.name, slot.user.steam64_id, bestLapEntry ? " (stint best)" : "", packet.lapTime,
                 static_cast<unsigned>(packet.cuts), lap.crashes, packet.gripLevel, lap.max_speed);

    if (chequered) {
        eventLog.log("Received chequered flag", spdlog::level::info, "{} ({}) received chequered flag", slot.user.name, slot.user.steam64_id);
        return;
    }
    // The next lap opens at the moment this one was received.
    pushNewStintLap(packet.carId, lap.stint_id, receivedAt);
}

void GameState::keepLap(const UDP::LapCompleted& packet, Util::TimePoint receivedAt)
{
    std::vector<UserState::LapReport>& kept = userStates[packet.carId].keptLaps;
    // When the list is full, the oldest kept lap gives way, so the newest KEPT_LAPS_PER_SLOT
    // remain.
    if (kept.size() == KEPT_LAPS_PER_SLOT) {
        reportLog.log("Too many laps of a driver not known yet", spdlog::level::warn,
                      "Car {} has completed {} laps while its driver is not known: its oldest is dropped",
                      static_cast<unsigned>(packet.carId), KEPT_LAPS_PER_SLOT + 1);
        kept.erase(kept.begin());
    }
    spdlog::debug("Keeping a lap of car {} until its driver is known", static_cast<unsigned>(packet.carId));
    kept.push_back({packet, receivedAt});
}

std::optional<Util::TimePoint> GameState::keptLapsStart(std::uint8_t carId) const
{
    if (carId >= userStates.size() || userStates[carId].keptLaps.empty() || !currentSession) {
        return std::nullopt;
    }
    const UserState::LapReport& first = userStates[carId].keptLaps.front();
    // The first kept lap started at its receipt time minus its lap time. That is clamped between
    // the session's opening (openedAt, else its start time) and now. Received at 200 s with a
    // 90000 ms lap gives 110 s, raised to 120 s if the session opened then.
    const Util::TimePoint lapStart = first.receivedAt - std::chrono::milliseconds(first.packet.lapTime);
    return std::min(now(), std::max(lapStart, known.openedAt.value_or(currentSession->start_time)));
}

void GameState::storeKeptLaps(DB::Connection& connection, std::uint8_t carId)
{
    std::vector<UserState::LapReport> kept = std::move(userStates[carId].keptLaps);
    // clear() puts the moved-from vector in a known empty state before the laps are replayed.
    userStates[carId].keptLaps.clear();
    // With no driver in the slot, the kept laps are discarded.
    if (kept.empty() || userStates[carId].user.user_id == 0) {
        return;
    }
    eventLog.log("Storing kept laps", spdlog::level::info, "Storing {} laps of car {} completed before its driver {} "
                 "({}) was known", kept.size(), static_cast<unsigned>(carId), userStates[carId].user.name,
                 userStates[carId].user.steam64_id);
    for (const UserState::LapReport& lap : kept) {
        // Laps are replayed in arrival order with their original receipt times, through the same
        // duplicate check and best-lap logic as a live report.
        completeLap(connection, lap.packet, lap.receivedAt);
    }
}

void GameState::dropKeptLaps(std::uint8_t carId, std::string_view why)
{
    if (carId >= userStates.size() || userStates[carId].keptLaps.empty()) {
        return;
    }
    reportLog.log("Dropping kept laps", spdlog::level::warn,
                  "Dropping {} laps of car {} completed while its driver was not known: {}",
                  userStates[carId].keptLaps.size(), static_cast<unsigned>(carId), why);
    userStates[carId].keptLaps.clear();
}

void GameState::handleLogSectorTime(std::uint8_t carId, std::int32_t splitIndex, std::int32_t splitTimeMs)
{
    std::lock_guard lock(stateMutex);
    if (!acceptsCarReport(carId, "sector time")) {
        return;
    }
    UserState& slot = userStates[carId];
    // Split 0 is sector 1 and split 1 is sector 2. Other indices change neither the lap nor the
    // row, but are still logged.
    if (splitIndex == 0) {
        slot.lap.sector_1 = splitTimeMs;
    } else if (splitIndex == 1) {
        slot.lap.sector_2 = splitTimeMs;
    }

    if (splitIndex == 0 || splitIndex == 1) {
        leaderBoard.update(slot.leaderBoardId(), [&](LB::LeaderBoardEntry& row, const LB::LeaderBoardSession& session) {
            if (splitIndex == 0) {
                // Sector 1 replaces the row's running lap with one holding only this split.
                row.currentLap = {0, splitTimeMs, 0, 0};
                if (session.isRace) {
                    // The row's best sectors are tracked only in a race.
                    keepBest(row.bestSectors.sector1, splitTimeMs);
                }
            } else {
                row.currentLap.sector2 = splitTimeMs;
                if (session.isRace) {
                    keepBest(row.bestSectors.sector2, splitTimeMs);
                }
            }
        });
    }

    eventLog.log("Sector Times", spdlog::level::info, "Sector Times for {} ({}): Sector 1: {} ms Sector 2: {} ms", slot.user.name, slot.user.steam64_id,
                 slot.lap.sector_1, slot.lap.sector_2);
}

void GameState::handleTyreChange(DB::Connection& connection, std::uint8_t carId, const std::string& reported)
{
    std::lock_guard lock(stateMutex);
    if (!acceptsCarReport(carId, "tyre change")) {
        return;
    }
    // Every lap of the car takes it: a name too long for its column would lose them all.
    const std::string tyre = DB::fitted<Model::stint_lap_t_::tyre>(reported);
    UserState& slot = userStates[carId];
    // A feed entry needs a known earlier compound that differs; the first report only sets the
    // compound.
    if (!slot.tyre.empty() && slot.tyre != tyre) {
        const SessionFeed feed = SessionFeed::saveTyreChangedDetail(
            connection, currentSession->session_id, slot.teamId, slot.user.user_id, slot.car.car_id, slot.tyre, tyre);
        leaderBoard.handleSessionFeed(feed);
    }
    slot.tyre = tyre;
    // A lap keeps the compound it started with.
    if (slot.lap.tyre.empty()) {
        slot.lap.tyre = tyre;
    }

    leaderBoard.update(slot.leaderBoardId(), [&tyre](LB::LeaderBoardEntry& row) { row.carState.tyre = tyre; });
}

void GameState::handleClientEvent(DB::Connection& connection, const UDP::ClientEvent& packet)
{
    std::lock_guard lock(stateMutex);
    if (!acceptsCarReport(packet.carId, "client event")) {
        return;
    }
    const bool withCar = packet.eventType == UDP::ClientEvent::COLLISION_WITH_CAR;
    // Guards the otherCarId indexing below.
    if (withCar && packet.otherCarId >= userStates.size()) {
        spdlog::debug("Ignoring collision of car {} with car {}: no such car slot", packet.carId, packet.otherCarId);
        return;
    }
    if (withCar && userStates[packet.otherCarId].user.user_id == 0) {
        spdlog::debug("Ignoring collision of car {} with car {}: no driver in that car slot", packet.carId,
                      packet.otherCarId);
        return;
    }
    UserState& a = userStates[packet.carId];
    if (a.stint.is_finished) {
        return;
    }
    // The position of the reporting car is used in both kinds of collision entry.
    const float nsp = leaderBoard.getNSP(a.leaderBoardId());
    const float speed = packet.impactSpeed;

    if (packet.eventType == UDP::ClientEvent::COLLISION_WITH_ENV) {
        eventLog.log("Collided with wall", spdlog::level::info, "{} ({}) collided with wall at speed of {}", a.user.name, a.user.steam64_id, speed);
        a.lap.crashes += 1;
        publishFeed(connection, SessionFeed::COLLISION_WITH_ENVIRONMENT,
                    SessionFeed::collisionWithEnvironmentDetail(a.teamId, a.user.user_id, speed, a.car.car_id, nsp));
        return;
    }
    if (!withCar) {
        reportLog.log("Unknow client event type", spdlog::level::warn, "Unknow client event type {}",
                      static_cast<unsigned>(packet.eventType));
        return;
    }

    UserState& b = userStates[packet.otherCarId];
    eventLog.log("Collided with a car", spdlog::level::info, "{} ({}) collided with {} ({}) at speed of {}", a.user.name, a.user.steam64_id, b.user.name,
                 b.user.steam64_id, speed);
    // Both reports of one collision count in both laps.
    for (UserState* slot : {&a, &b}) {
        slot->lap.crashes += 1;
        slot->lap.car_crashes += 1;
    }

    const std::int64_t now = nowMicros();
    const CollisionMark& last = lastCollision;
    // The second report of a collision comes from the other car, with the slots swapped and the
    // same speed, within MIRROR_WINDOW_US of the first. It publishes nothing.
    const bool mirror = last.pending && std::fabs(last.impactSpeed - speed) <= MIRROR_SPEED_TOLERANCE &&
                        last.carSlot == packet.otherCarId && last.otherCarSlot == packet.carId &&
                        now - last.time <= MIRROR_WINDOW_US;
    if (mirror) {
        // Clearing the mark keeps a third report from being taken for a mirror of the same first
        // report.
        lastCollision.pending = false;
        return;
    }
    // Any other car collision becomes the new mark and publishes one feed entry.
    lastCollision = CollisionMark{packet.carId, packet.otherCarId, speed, true, now};
    publishFeed(connection, SessionFeed::COLLISION_WITH_CAR,
                SessionFeed::collisionWithCarDetail(a.teamId, a.user.user_id, b.teamId, b.user.user_id, a.car.car_id,
                                                    b.car.car_id, speed, nsp));
}

} // namespace Velmora::AC
