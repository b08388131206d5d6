#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ac/LayoutMaps.hpp"
#include "ac/ServerConfig.hpp"
#include "ac/udp/CarInfo.hpp"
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
#include "util/LogRateLimiter.hpp"

namespace Velmora::DB {
class Connection;
}

namespace Velmora::AC::UDP {
class CarUpdate;
class ClientEvent;
class ClientLoaded;
class LapCompleted;
class NewConnection;
class Session;
class SessionEnd;
} // namespace Velmora::AC::UDP

namespace Velmora::AC {

// The writer's one in-memory model of the race server: the running session,
// one car slot per race-server car id, the live leaderboard and the track map.
//
// Threads: the UDP fetcher's handling thread runs every handler; the log
// thread runs handleLogSectorTime and handleTyreChange. Callers on either
// thread hold `stateMutex` around each handler call, so neither sees a
// half-updated slot (lock order: stateMutex, then leaderBoard.mutex). A handler
// waiting for a lost database keeps `stateMutex`, never leaderBoard.mutex. The
// broadcast timer only takes leaderBoard.mutex.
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

    // What tells the race server's sessions apart in its session packets.
    struct SessionIdentity {
        std::uint8_t index = 0;
        std::uint8_t type = 0;
        std::string name;
        bool operator==(const SessionIdentity&) const = default;
    };
    static SessionIdentity identityOf(const UDP::Session& packet);

    GameState(std::string eventName, std::string liveBaseUrl, std::int32_t leaderBoardPort, bool lapTelemetryEnabled,
              ServerConfig serverConfig);

    // Session lifecycle.
    void handleNewSessionInfo(DB::Connection& connection, const UDP::Session& packet);
    // A session-info reply while no session is held: the race server's running
    // session is taken over, continuing the event's unfinished row of it when
    // an earlier writer left one. Nothing is opened for the session that has
    // just ended (the race server keeps describing it until the next one
    // starts). True when a session is held afterwards.
    bool takeOverSession(DB::Connection& connection, const UDP::Session& packet);
    // The race server ended the current session (55).
    void handleSessionEnd(DB::Connection& connection, const UDP::SessionEnd& packet);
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
    // The held session's identity, and that of the session the race server
    // ended last until its next session starts.
    SessionIdentity sessionIdentity;
    std::optional<SessionIdentity> endedSession;
    // Car-info replies about drivers that arrived while no session was held,
    // the latest per car; applied when the next session starts.
    std::vector<UDP::CarInfo> pendingCarInfos;
    // The track maps of the layouts run so far.
    LayoutMaps layoutMaps;
    // Warnings and errors about single reports of the race server that do not
    // fit the state (a car that never connected, an unknown event type): a
    // confused or hostile sender cannot flood the log with them.
    Util::LogRateLimiter reportLog;

private:
    // Opens a session for a session packet of a recorded type; when that fails
    // part way, the held session is closed and the error passed on.
    void openSession(DB::Connection& connection, const UDP::Session& packet, bool takeOver);
    // The steps of openSession once the session type is known; a
    // take-over may continue the event's unfinished row of the session.
    void startNewSession(DB::Connection& connection, const UDP::Session& packet, bool takeOver);
    // The session row for `packet`: the unfinished row an earlier writer left
    // (take-over only), else a new one. Saved.
    Model::Session sessionRowFor(DB::Connection& connection, const UDP::Session& packet, bool takeOver);
    // Reconciles one car slot with a car-info reply (the state machine of handleCarInfo).
    void applyCarInfo(DB::Connection& connection, const UDP::CarInfo& packet);
    // Keeps a reply that names a driver no slot holds while no session is
    // held; true when kept (it is applied at the next session start).
    bool keepCarInfoForSessionStart(const UDP::CarInfo& packet);
};

} // namespace Velmora::AC
