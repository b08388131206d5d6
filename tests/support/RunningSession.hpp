#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "support/GameStateProbe.hpp"
#include "db/Connection.hpp"
#include "model/Event.hpp"
#include "model/LapTelemetry.hpp"
#include "model/Session.hpp"
#include "model/TrackConfig.hpp"
#include "util/Util.hpp"

namespace Velmora::TestSupport {

// Saves the "square" track layout (`trackLength` metres), an event and a
// session of `type`, and installs them in `state` with the leaderboard's
// session fields, as a session start leaves them.
inline void startRunningSession(GameStateProbe& state, DB::Connection& connection, Model::Session::SESSION_TYPE type,
                                std::int32_t trackLength)
{
    Model::TrackConfig layout(0, "square", "", "Square", "Nowhere", "Testville", trackLength);
    layout.save(connection);
    Model::Event event;
    event.track_config_id = layout.track_config_id;
    event.name = "Test event";
    event.active = true;
    event.save(connection);
    Model::Session session;
    session.event_id = event.event_id;
    session.type = type;
    session.name = "Test session";
    session.track_time = "0";
    session.start_time = session.finish_time = session.last_activity = Util::currentSqlTimestamp();
    session.start_grip = session.current_grip = -1.0f;
    session.save(connection);

    state.currentTrackConfig = layout;
    state.currentEvent = event;
    state.currentSession = session;
    LB::LeaderBoardSession boardSession = state.leaderBoard.session();
    boardSession.sessionId = session.session_id;
    boardSession.isRace = type == Model::Session::RACE;
    state.leaderBoard.startSession(boardSession);
}

// Puts a saved driver ("Driver <slot>"), car and stint into an existing car
// slot with a fresh lap and telemetry for the current layout, and, with
// `withRow`, gives it a connected leaderboard row (on the track in a race,
// else in the pit lane).
inline void seatDriver(GameStateProbe& state, DB::Connection& connection, std::size_t slotIndex, bool withRow)
{
    AC::GameState::UserState& slot = state.userStates.at(slotIndex);
    slot.user.name = "Driver " + std::to_string(slotIndex);
    slot.user.steam64_id = 76561190000000000 + static_cast<std::int64_t>(slotIndex);
    slot.user.save(connection);
    slot.car.name = "car_" + std::to_string(slotIndex);
    slot.car.display_name = "Car " + std::to_string(slotIndex);
    slot.car.save(connection);
    slot.telemetry = Model::LapTelemetry(state.currentTrackConfig->length);
    slot.stint.user_id = slot.user.user_id;
    slot.stint.session_id = state.currentSession->session_id;
    slot.stint.car_id = slot.car.car_id;
    slot.stint.game_car_id = static_cast<std::int32_t>(slotIndex);
    slot.stint.save(connection);
    state.pushNewStintLap(slotIndex, slot.stint.session_stint_id, Util::currentSqlTimestamp());
    slot.stintBestLapTime = -1;
    if (withRow) {
        const auto status =
            state.leaderBoard.session().isRace ? LB::TRACK_STATUS::ON_TRACK : LB::TRACK_STATUS::PIT_LANE;
        LB::LeaderBoardEntry row(slot.leaderBoardId(), LB::CONNECTION_STATUS::CONNECTED, status);
        row.carState.tyre = slot.tyre;
        state.leaderBoard.insert(row);
    }
}

} // namespace Velmora::TestSupport
