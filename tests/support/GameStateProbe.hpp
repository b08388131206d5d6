#pragma once

#include <utility>

#include "WriterSettings.hpp"
#include "ac/GameState.hpp"
#include "config/Config.hpp"

namespace Velmora::TestSupport {

// The game state with its fields and inner steps open to tests, which set up
// and inspect the state directly instead of through a race server.
class GameStateProbe : public AC::GameState {
public:
    // Takes the switches of the installed configuration, if any, as the writer
    // does at start-up.
    template <typename... Args>
    explicit GameStateProbe(Args&&... args)
        : GameState(std::forward<Args>(args)...)
    {
        if (Config::instance) {
            readSwitches();
        }
    }

    using GameState::carInfoReplyCount;
    using GameState::currentEvent;
    using GameState::currentSession;
    using GameState::currentTrackConfig;
    using GameState::known;
    using GameState::eventName;
    using GameState::globalCarUpdateCounter;
    using GameState::lastCollision;
    using GameState::leaderBoard;
    using GameState::logRestartPending;
    using GameState::overallBestLapTime;
    using GameState::pendingCarInfos;
    using GameState::serverConfig;
    using GameState::settings;
    using GameState::stateMutex;
    using GameState::trackMap;
    using GameState::userStates;

    using GameState::addNewConnection;
    using GameState::clearSessionState;
    using GameState::handleClientLoaded;
    using GameState::markClientDisconnected;
    using GameState::pushNewStintLap;

    // Takes the switches of the configuration installed now.
    void readSwitches() { AC::WriterSettings::readGameStateSwitches(settings); }
};

} // namespace Velmora::TestSupport
