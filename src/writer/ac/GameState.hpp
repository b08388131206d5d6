#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ac/ServerConfig.hpp"
#include "lb/LeaderBoard.hpp"
#include "model/Car.hpp"
#include "model/Event.hpp"
#include "model/LapTelemetry.hpp"
#include "model/Session.hpp"
#include "model/SessionStint.hpp"
#include "model/StintLap.hpp"
#include "model/TrackConfig.hpp"
#include "model/User.hpp"
#include "trackmap/TrackMap.hpp"

namespace Velmora::DB {
class Connection;
}

namespace Velmora::AC::UDP {
class CarInfo;
class CarUpdate;
class ClientEvent;
class ClientLoaded;
class LapCompleted;
class NewConnection;
class Session;
} // namespace Velmora::AC::UDP

namespace Velmora::AC {

// The writer's one in-memory model of the race server: the running session,
// one car slot per race-server car id, the live leaderboard and the track map.
//
// Threads: the UDP thread runs every handler; the log thread runs
// handleLogSectorTime and handleTyreChange. Callers on either thread hold
// `stateMutex` around each handler call, so neither sees a half-updated slot
// (lock order: stateMutex, then leaderBoard.mutex). The broadcast timer only
// takes leaderBoard.mutex.
class GameState {
public:
    struct CollisionMark {
        std::uint8_t carSlot = 0;
        std::uint8_t otherCarSlot = 0;
        float impactSpeed = 0;
        bool pending = false;
        std::int64_t time = 0;
    };

    // One car slot, indexed by the race server's car id; free while user.user_id is 0.
    struct UserState {
        // minSpeed of a lap that has seen no update yet.
        static constexpr float NO_SPEED_SEEN = 1000000000.0F;

        UserState();

        Model::User user;
        Model::Car car;
        Model::SessionStint stint;
        Model::StintLap lap;
        std::int64_t pitTimerStart = 0;
        std::uint64_t trackQuadHint = 0;
        float minSpeed = NO_SPEED_SEEN;
        Model::LapTelemetry telemetry;
        std::string tyre;
        std::int64_t teamId = 0;
        std::int64_t previousUserId = 0;
        std::int32_t stintBestLapTime = -1;
        std::int32_t carInfoPollMark = -1;

        LB::LeaderBoardID leaderBoardId() const;
    };

    GameState(std::string eventName, std::string liveBaseUrl, std::int32_t leaderBoardPort, bool lapTelemetryEnabled,
              ServerConfig serverConfig);

    // Session lifecycle.
    void handleNewSessionInfo(DB::Connection& connection, const UDP::Session& packet);
    void clearSessionState(DB::Connection& connection);
    void pushNewStintLap(std::size_t carId, std::int64_t stintId);

    // Driver connections.
    void addNewConnection(DB::Connection& connection, std::uint8_t carId, const std::u32string& guid,
                          const std::u32string& driverName, const std::string& model);
    void handleNewConnection(DB::Connection& connection, const UDP::NewConnection& packet);
    void handleClientLoaded(DB::Connection& connection, const UDP::ClientLoaded& packet);
    void markClientDisconnected(DB::Connection& connection, std::uint64_t carId, bool withFeed);
    void handleCarInfo(DB::Connection& connection, const UDP::CarInfo& packet);

    // Positions, pit lane and telemetry samples.
    void handleCarUpdate(DB::Connection& connection, const UDP::CarUpdate& packet);

    // Laps, sectors, tyres and collisions.
    void handleLapCompleted(DB::Connection& connection, const UDP::LapCompleted& packet);
    void handleLogSectorTime(std::uint8_t carId, std::int32_t splitIndex, std::int32_t splitTimeMs);
    void handleTyreChange(DB::Connection& connection, std::uint8_t carId, const std::string& tyre);
    void handleClientEvent(DB::Connection& connection, const UDP::ClientEvent& packet);

    std::int32_t carInfoReplyCount = 0;
    std::string liveBaseUrl;
    CollisionMark lastCollision;
    std::optional<Model::Session> currentSession;
    std::optional<Model::TrackConfig> currentTrackConfig;
    std::optional<Model::Event> currentEvent;
    std::vector<UserState> userStates;
    LB::LeaderBoard leaderBoard;
    std::int32_t leaderBoardPort = 0;
    TrackMap trackMap;
    bool lapTelemetryEnabled = true;
    std::int32_t overallBestLapTime = 1000000000;
    std::string eventName;
    std::atomic<bool> logRestartPending{false};
    ServerConfig serverConfig;

    // Held by the UDP and log threads around each handler call.
    std::mutex stateMutex;
    // Car-info replies of any car since the process started; never reset.
    std::int32_t globalCarUpdateCounter = 0;

private:
    // The steps of handleNewSessionInfo once the session type is known.
    void startNewSession(DB::Connection& connection, const UDP::Session& packet);
};

} // namespace Velmora::AC
