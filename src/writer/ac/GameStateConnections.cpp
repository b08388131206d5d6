/*
 * Tracks drivers entering and leaving the race server's car slots, keeping userStates, stint
 * records and leader board rows in step. A new-connection packet, or a connected car-info reply
 * for a free slot, calls addNewConnection. That method finds or creates the user and car, ends any
 * stint still holding the slot and opens a new one. The client-loaded packet, or a connected
 * car-info reply, then moves a LOADING row to CONNECTED. Car-info replies also drive disconnects,
 * a loading timeout counted in replies, periodic saves of session activity and, while no session
 * runs, keeping a reply until one starts. A user id of 0 marks a free slot throughout.
 */
#include "ac/GameState.hpp"
#include "ac/GameStateSupport.hpp"
#include "model/Tables.hpp"

#include <optional>

#include <spdlog/spdlog.h>

#include "ac/udp/CarInfo.hpp"
#include "ac/udp/ClientLoaded.hpp"
#include "ac/udp/NewConnection.hpp"
#include "content/ContentPaths.hpp"
#include "model/SessionFeed.hpp"
#include "model/TeamMember.hpp"
#include "util/Util.hpp"
#include "content/ContentRoots.hpp"
#include "model/Overrides.hpp"

namespace Velmora::AC {

namespace {

// A car that stays loading while the race server says it is not connected is
// dropped after this long, counted in car-info replies of any car (one every 3 s).
constexpr std::int64_t CAR_INFO_INTERVAL_MS = 3000;
// 480000 ms is LOADING_TIMEOUT_MINUTES (8) minutes. At CAR_INFO_INTERVAL_MS per reply that is 160
// replies, so the timeout fires once 161 replies have been counted since the mark.
constexpr std::int64_t LOADING_TIMEOUT_MS = 480000;
constexpr int LOADING_TIMEOUT_MINUTES = 8;
// Car-info replies between two refreshes of the session's last activity.
constexpr std::int32_t ACTIVITY_REFRESH_REPLIES = 10;

std::optional<std::int64_t> steamIdOf(const std::u32string& guid)
{
    try {
        // Any std::exception thrown while converting the GUID gives nullopt, which callers treat
        // as "not a Steam id".
        return Util::toInt64(Util::utf32toUtf8String(guid));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether a connection can be recorded: it needs a running session and a Steam id.
bool connectionAccepted(Util::LogRateLimiter& reportLog, bool sessionHeld, std::uint8_t carId,
                        const std::u32string& guid, const std::u32string& driverName)
{
    if (!sessionHeld) {
        spdlog::debug("Ignoring connection to car {}: no session is running", static_cast<unsigned>(carId));
        return false;
    }
    if (!steamIdOf(guid)) {
        reportLog.log("Ignoring a connection without a Steam id", spdlog::level::err,
                      "Ignoring connection of '{}' to car {}: GUID '{}' is not a Steam id",
                      Util::utf32ToString(driverName), static_cast<unsigned>(carId), Util::utf32ToString(guid));
        return false;
    }
    return true;
}

Model::User driverOf(DB::Connection& connection, const Model::Overrides& overrides, std::int64_t steamId,
                     const std::string& name, bool updateName)
{
    if (auto stored = Model::User::fromSteamGUID(connection, overrides, steamId)) {
        // A stored user is renamed only when the setting allows it. The old name is kept in
        // prev_name and the change is saved at once.
        if (updateName && stored->name != name) {
            spdlog::info("Updating name for {} from: {} to: {}", stored->steam64_id, stored->name, name);
            stored->prev_name = stored->name;
            stored->name = name;
            stored->save(connection);
        }
        return *std::move(stored);
    }
    // An unknown Steam id gets a new user with id 0, built from the name and Steam id. Its country
    // comes from the overrides before the first save.
    Model::User user(0, name, "", steamId, "");
    user.overrideCountry(connection, overrides);
    spdlog::info("Adding new user: {} with steam-id: {}", user.name, user.steam64_id);
    user.save(connection);
    return user;
}

} // namespace

void GameState::addNewConnection(DB::Connection& connection, std::uint8_t carId, const std::u32string& guid,
                                 const std::u32string& driverName, const std::string& model,
                                 std::optional<Util::TimePoint> startedAt)
{
    // The check comes first so that the *steamIdOf dereference and the currentSession-> uses below
    // hold for every caller.
    if (!connectionAccepted(reportLog, currentSession.has_value(), carId, guid, driverName)) {
        return;
    }
    const Model::User user = driverOf(connection, settings.overrides, *steamIdOf(guid),
                                      DB::fitted<Model::user_t_::name>(Util::utf32toUtf8String(driverName)),
                                      settings.updateDriverName);
    const std::string carName = DB::fitted<Model::car_t_::name>(model);
    const Util::ContentRoots& roots = settings.roots;
    const Model::Overrides& overrides = settings.overrides;
    // A car seen for the first time is created under its column-fitted name.
    std::optional<Model::Car> car = Model::Car::fromCarName(connection, roots, overrides, carName);
    if (!car) {
        car = Model::Car::create(connection, roots, overrides, carName);
    }
    eventLog.log("Requested to drive a car", spdlog::level::info, "{} ({}) requested to drive car {}", user.name, user.steam64_id, static_cast<unsigned>(carId));

    if (carId >= userStates.size()) {
        // The vector grows to 8 slots past carId: carId 10 with 4 slots gives 18.
        userStates.resize(static_cast<std::size_t>(carId) + 8);
    }
    UserState& state = userStates[carId];
    if (state.user.user_id != 0) {
        // Taken anew without a closed connection in between (a lost datagram,
        // a restarted race server): the stint that held the slot ends here.
        state.stint.finishAtLastLap(connection);
    }
    // The slot is overwritten in place, so leftovers of the previous driver (tyre, stint best,
    // last lap) are reset explicitly below.
    state.car = *car;
    state.user = user;
    // The telemetry buffer is sized by the track length, or 0 when no track config is loaded.
    state.telemetry = Model::LapTelemetry(currentTrackConfig ? currentTrackConfig->length : 0);

    // Under the stored name: the web server asks for the badge by it.
    Util::cacheCarBadgeFile(roots, carName, reportLog);

    // Outside a team event, or with no active membership, the stint gets team member 0 and the
    // slot team 0.
    std::int64_t teamMemberId = 0;
    state.teamId = 0;
    if (currentEvent && currentEvent->team_event) {
        if (auto member = Model::TeamMember::activeFromEventAndUser(connection, currentEvent->event_id,
                                                                    state.user.user_id)) {
            teamMemberId = member->team_member_id;
            state.teamId = member->team_id;
        } else {
            spdlog::warn("{} ({}) is not part of any team in a team event (possible data corruption)",
                         state.user.name, state.user.steam64_id);
        }
    }

    GameStateSupport::logNewStint(eventLog, state.user.user_id, state.car.car_id, currentSession->session_id);
    // startedAt comes from keptLapsStart when laps were kept before the driver was known, so the
    // stint covers those laps; otherwise the stint starts now.
    state.stint = Model::SessionStint::create(connection, state.user.user_id, teamMemberId, currentSession->session_id,
                                              state.car.car_id, carId, startedAt.value_or(now()));

    state.tyre.clear();
    // The stint's first lap opens at the stint start.
    pushNewStintLap(carId, state.stint.session_stint_id, state.stint.started_at);
    // -1 means the stint has no best lap yet; bestLapEntryFor tests for it.
    state.stintBestLapTime = -1;
    // Clearing the last report keeps repeatsLastLap from matching a report of the previous driver.
    state.lastLap.reset();
}

void GameState::handleNewConnection(DB::Connection& connection, const UDP::NewConnection& packet)
{
    std::lock_guard lock(stateMutex);
    // This is checked before the kept laps are dropped, so a rejected packet leaves them in place.
    if (!connectionAccepted(reportLog, currentSession.has_value(), packet.carId, packet.driverGuid,
                            packet.driverName)) {
        return;
    }
    // Laps kept for the slot were driven before this driver connected.
    dropKeptLaps(packet.carId, "a new driver connected to it");
    addNewConnection(connection, packet.carId, packet.driverGuid, packet.driverName, packet.carModel);

    const UserState& state = userStates[packet.carId];
    const LB::LeaderBoardID id = state.leaderBoardId();
    const LB::LeaderBoardEntry fresh(id, LB::CONNECTION_STATUS::LOADING, LB::TRACK_STATUS::PIT_LANE);
    // A new row starts as LOADING in the pit lane. An existing row with this id is set the same
    // way and its lap state is cleared, so nothing of an earlier connection shows.
    leaderBoard.insertOrUpdate(fresh, [&id](LB::LeaderBoardEntry& row) {
        row.id.userId = id.userId;
        row.connectionStatus = LB::CONNECTION_STATUS::LOADING;
        row.trackStatus = LB::TRACK_STATUS::PIT_LANE;
        row.carState = LB::CarState{};
        row.currentLap = LB::LapTimes{};
        row.lastLapTime = 0;
        row.lapFlag = 0;
        row.lapJustCompleted = false;
    });
}

// Takes no lock; the overload that sends the welcome text holds stateMutex while calling it.
void GameState::handleClientLoaded(DB::Connection& connection, const UDP::ClientLoaded& packet)
{
    const std::uint8_t carId = packet.carId;
    // A free slot has no driver to mark loaded, whatever row its empty id finds.
    if (carId >= userStates.size() || userStates[carId].user.user_id == 0 ||
        leaderBoard.getConnectionStatus(userStates[carId].leaderBoardId()) == LB::CONNECTION_STATUS::DISCONNECTED) {
        reportLog.log("Got client loaded packet without new connection packet", spdlog::level::warn,
                      "Got client loaded packet without new connection packet for car {}",
                      static_cast<unsigned>(carId));
        return;
    }
    UserState& state = userStates[carId];
    const LB::LeaderBoardID id = state.leaderBoardId();
    leaderBoard.insertOrUpdate(LB::LeaderBoardEntry(id, LB::CONNECTION_STATUS::CONNECTED, LB::TRACK_STATUS::PIT_LANE),
                               [&id](LB::LeaderBoardEntry& row) {
                                   row.connectionStatus = LB::CONNECTION_STATUS::CONNECTED;
                                   row.id.userId = id.userId;
                               });
    // -1 stops the loading timeout that applyCarInfo counts for a LOADING row.
    state.carInfoPollMark = -1;
    eventLog.log("Loaded successfully", spdlog::level::info, "{} ({}) loaded successfully to drive car {}", state.user.name, state.user.steam64_id,
                 static_cast<unsigned>(carId));

    // A swap is a team-event slot whose previous driver, recorded by markClientDisconnected,
    // differs from the new one.
    const bool swap = currentEvent && currentEvent->team_event && state.previousUserId != 0 &&
                      state.previousUserId != state.user.user_id;
    if (!swap) {
        // The pit timer restarts only for a fresh entry; in a swap it keeps its earlier start.
        state.pitTimerStart = GameStateSupport::nowMicros();
    }
    if (!currentSession) {
        spdlog::debug("No session is running: no feed entry for car {}", static_cast<unsigned>(carId));
        return;
    }
    if (swap) {
        publishFeed(connection, Model::SessionFeed::DRIVER_SWAP,
                                      Model::SessionFeed::driverSwapDetail(state.teamId, state.previousUserId,
                                                                           state.user.user_id, state.car.car_id));
    } else {
        publishFeed(
            connection, Model::SessionFeed::DRIVER_LOADED,
            Model::SessionFeed::driverCarDetail(state.teamId, state.user.user_id, state.car.car_id));
    }
}

// Takes no lock of its own. withFeed chooses whether a DRIVER_DISCONNECTED entry is published.
void GameState::markClientDisconnected(DB::Connection& connection, std::uint64_t carId, bool withFeed)
{
    // A free slot has no stint to finish; saving its empty stint would insert a row for nobody.
    if (carId >= userStates.size() || userStates[carId].user.user_id == 0) {
        reportLog.log("Got client disconnect packet without connection packet", spdlog::level::warn,
                      "Got client disconnect packet without connection packet for car: {}", carId);
        return;
    }
    UserState& state = userStates[carId];
    // Between sessions the stint was already finished with its session and
    // there is no session for a feed entry; the slot is still freed.
    if (currentSession) {
        if (withFeed) {
            publishFeed(
                connection, Model::SessionFeed::DRIVER_DISCONNECTED,
                Model::SessionFeed::driverCarDetail(state.teamId, state.user.user_id, state.car.car_id));
        }
        // previousUserId is set in both branches so that handleClientLoaded can detect a swap.
        state.previousUserId = state.user.user_id;
        // The stint ends now and is saved before the slot is cleared.
        state.stint.finish(connection, now());
        state.stint.save(connection);
    } else {
        state.previousUserId = state.user.user_id;
    }
    eventLog.log("Disconnected from the car", spdlog::level::info, "{} ({}) disconnected from the car {}", state.user.name, state.user.steam64_id, carId);

    // The slot returns to its free state, user id 0, with a zero-length stint and lap stamped at
    // the moment it was freed. The poll mark and the minimum speed go back to their unset values.
    const Util::TimePoint freedAt = now();
    state.user = Model::User();
    state.stint = Model::SessionStint();
    state.stint.started_at = freedAt;
    state.stint.finished_at = freedAt;
    state.lap = Model::StintLap();
    state.lap.finished_at = freedAt;
    state.lastLap.reset();
    state.trackQuadHint = 0;
    state.teamId = 0;
    state.stintBestLapTime = -1;
    state.carInfoPollMark = -1;
    state.minSpeed = UserState::NO_SPEED_SEEN;
    state.telemetry.reset();
}

void GameState::handleCarInfo(DB::Connection& connection, const UDP::CarInfo& packet)
{
    std::lock_guard lock(stateMutex);
    ++carInfoReplyCount;
    // The counter is incremented through unsigned arithmetic, so it wraps to negative values
    // instead of overflowing. applyCarInfo measures waits as unsigned differences of it.
    globalCarUpdateCounter = static_cast<std::int32_t>(static_cast<std::uint32_t>(globalCarUpdateCounter) + 1U);
    // Every 10th reply refreshes the session's last activity; without a session the count still
    // resets.
    if (carInfoReplyCount >= ACTIVITY_REFRESH_REPLIES) {
        spdlog::debug("Updating session activity");
        carInfoReplyCount = 0;
        if (currentSession) {
            currentSession->last_activity = now();
            currentSession->save(connection);
        }
    }

    // Without a session, a connected reply for a free slot is kept; everything else is applied at
    // once.
    if (!currentSession && keepCarInfoForSessionStart(packet)) {
        return;
    }
    applyCarInfo(connection, packet);
}

bool GameState::keepCarInfoForSessionStart(const UDP::CarInfo& packet)
{
    const std::uint8_t carId = packet.carId;
    // Only the newest reply per car is kept.
    std::erase_if(pendingCarInfos, [carId](const UDP::CarInfo& kept) { return kept.carId == carId; });
    // A driver already in the slot is handled at once; one the slots do not
    // hold yet would be lost without a session to record the stint in.
    const bool unknownDriver = carId >= userStates.size() || userStates[carId].user.user_id == 0;
    // Returning false hands the packet to applyCarInfo.
    if (!packet.isConnected || !unknownDriver) {
        return false;
    }
    spdlog::debug("Keeping car info for car {} until a session starts", static_cast<unsigned>(carId));
    pendingCarInfos.push_back(packet);
    return true;
}

void GameState::applyCarInfo(DB::Connection& connection, const UDP::CarInfo& packet)
{
    const std::uint8_t carId = packet.carId;
    if (carId >= userStates.size()) {
        spdlog::debug("Ignoring car info for car {} beyond the car slots", static_cast<unsigned>(carId));
        return;
    }
    UserState& state = userStates[carId];
    // A free slot owns no row: in a team event its id (team 0) would find the
    // row of a driver who is in no team and mark that driver disconnected.
    const LB::CONNECTION_STATUS status = state.user.user_id == 0
                                             ? LB::CONNECTION_STATUS::DISCONNECTED
                                             : leaderBoard.getConnectionStatus(state.leaderBoardId());

    // Each status decides what this reply means. A CONNECTED or LOADING row is checked for a lost
    // driver; a DISCONNECTED or free slot can be taken by a driver the reply names.
    switch (status) {
    case LB::CONNECTION_STATUS::CONNECTED:
        if (!packet.isConnected) {
            leaderBoard.handleCarInfo(state.leaderBoardId(), false);
            // A connected driver who vanished is disconnected with a feed entry.
            markClientDisconnected(connection, carId, true);
        }
        return;
    case LB::CONNECTION_STATUS::DISCONNECTED:
        if (!packet.isConnected) {
            // An empty car also means the laps kept for the slot belong to nobody.
            dropKeptLaps(carId, "the race server reports no driver in it");
            return;
        }
        if (connectionAccepted(reportLog, currentSession.has_value(), carId, packet.driverGuid, packet.driverName)) {
            state.carInfoPollMark = -1;
            // Unlike a new-connection packet, this path takes the row straight to CONNECTED. The
            // kept laps are then replayed into the stint that was just opened.
            addNewConnection(connection, carId, packet.driverGuid, packet.driverName,
                             Util::utf32toUtf8String(packet.carModel), keptLapsStart(carId));
            leaderBoard.handleCarInfo(userStates[carId].leaderBoardId(), true);
            storeKeptLaps(connection, carId);
        }
        return;
    case LB::CONNECTION_STATUS::LOADING:
        // A connected reply ends loading and stops the timeout.
        if (packet.isConnected) {
            state.carInfoPollMark = -1;
            leaderBoard.handleCarInfo(state.leaderBoardId(), true);
            return;
        }
        // The first disconnected reply while loading sets the mark; later replies measure from it.
        if (state.carInfoPollMark == -1) {
            state.carInfoPollMark = globalCarUpdateCounter;
        }
        {
            // Unsigned subtraction keeps the count right across a wrap of the counter: a mark of
            // INT32_MAX and a counter of INT32_MIN give 1.
            const auto waited = static_cast<std::int32_t>(static_cast<std::uint32_t>(globalCarUpdateCounter) -
                                                          static_cast<std::uint32_t>(state.carInfoPollMark));
            if (static_cast<std::int64_t>(waited) * CAR_INFO_INTERVAL_MS > LOADING_TIMEOUT_MS) {
                spdlog::warn("Seems {} ({}) disconnected while loading. No update in {} minutes", state.user.name,
                             state.user.steam64_id, LOADING_TIMEOUT_MINUTES);
                leaderBoard.handleCarInfo(state.leaderBoardId(), false);
                // A driver dropped while still loading gets no feed entry.
                markClientDisconnected(connection, carId, false);
            }
        }
        return;
    }
}

} // namespace Velmora::AC
