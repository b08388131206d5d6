#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ac/GameStateSupport.hpp"
#include "ac/HeldSession.hpp"
#include "ac/LayoutMaps.hpp"
#include "ac/RaceServerRequests.hpp"
#include "ac/ServerConfig.hpp"
#include "ac/TakeOver.hpp"
#include "ac/udp/CarInfo.hpp"
#include "ac/udp/LapCompleted.hpp"
#include "content/ContentRoots.hpp"
#include "lb/LeaderBoard.hpp"
#include "model/Car.hpp"
#include "model/Event.hpp"
#include "model/LapTelemetry.hpp"
#include "model/Overrides.hpp"
#include "model/Session.hpp"
#include "model/SessionFeed.hpp"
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
class Chat;
class ClientEvent;
class ClientLoaded;
class ConnectionClosed;
class NewConnection;
class Session;
class SessionEnd;
} // namespace Velmora::AC::UDP

namespace Velmora::TestSupport {
class GameStateProbe;
}

namespace Velmora::AC {

// The writer's one in-memory model of the race server: the running session,
// one car slot per race-server car id, the live leaderboard and the track map.
// The UDP fetcher decodes each datagram and calls the one handler of its
// packet type; the fields are the game state's own.
//
// Threads: the UDP fetcher's handling thread runs every handler; the log
// thread runs handleLogSectorTime and handleTyreChange, and asks heldSession.
// Each handler takes `stateMutex` itself for its whole run, so neither thread
// sees a half-updated slot and no caller locks anything. Lock order:
// stateMutex, then the leaderboard's own lock (each leaderboard call takes and
// releases it), or the fetcher's request queue (RaceServerRequests, from
// handleClientLoaded and handleSessionInfo). A handler waiting for a lost
// database keeps `stateMutex`, never the leaderboard's lock. The broadcast
// timer only takes the leaderboard's lock.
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
        // A lap report with its datagram's arrival.
        struct LapReport {
            UDP::LapCompleted packet;
            Util::TimePoint receivedAt{};
        };
        // The stint's last lap report; none before the stint's first lap.
        std::optional<LapReport> lastLap;
        // Laps reported while the slot's driver was not known yet (the writer
        // started in the middle of a session), in order: stored once a
        // car-info reply names the driver.
        std::vector<LapReport> keptLaps;

        LB::LeaderBoardID leaderBoardId() const;
    };

    // What the writer's settings give the game state; read once at start-up.
    struct Settings {
        // The race server's folder (its cfg/entry_list.ini names a team event's
        // teams, its server_cfg.ini the race settings), the content the layouts
        // and cars are read from, and the cache the track maps and images go
        // to. A folder the settings lack throws where it is first used.
        Util::ContentRoots roots;
        // The operator's car classes and drivers' countries.
        Model::Overrides overrides;
        // Name of the event sessions are recorded under; empty: the race server's name.
        std::string eventName;
        // Base address of the web server's pages for the welcome chat; empty: no link.
        std::string liveBaseUrl;
        // The live leaderboard's port, stored in every new session row.
        std::int32_t leaderBoardPort = 0;
        bool lapTelemetryEnabled = true;
        // Chat messages are stored as feed entries and shown live.
        bool showChat = false;
        // A known driver's stored name follows the name the race server reports.
        bool updateDriverName = false;
        // The flags of the event record (a team event's are brought up to date).
        bool teamEvent = false;
        bool liveryPreview = false;
        bool useNumber = false;
        // Names the race server this writer records, in every session row it
        // writes: after a restart it continues (and finishes) only the
        // sessions of its own server, however many share the database.
        std::string raceServer = {};
        // Names earlier versions gave the same race server in the rows they
        // wrote: those rows are its own too.
        std::vector<std::string> formerRaceServerNames = {};
        // The time the records are stamped with.
        std::function<Util::TimePoint()> clock = &Util::currentSqlTimestamp;
    };

    GameState(Settings settings, ServerConfig serverConfig);
    // Every flag of Settings off.
    GameState(std::string eventName, std::string liveBaseUrl, std::int32_t leaderBoardPort, bool lapTelemetryEnabled,
              ServerConfig serverConfig);

    // The live leaderboard; it takes its own lock.
    LB::LeaderBoard& board() { return leaderBoard; }
    // The session held, for the session-log reader; empty while none is.
    // Takes the state's lock.
    std::optional<HeldSession> heldSession();
    // Set when the race server restarted: the session-log reader then opens
    // the newest log and clears it (log thread).
    bool logRestartRequested() const { return logRestartPending; }
    void clearLogRestart() { logRestartPending = false; }

    // The welcome chat for the driver in car slot `carId` (read under the
    // lock by handleClientLoaded): at most 255 bytes of
    // UTF-8 and few enough code points to fit one datagram. A long driver name
    // is cut (at a character boundary) before the link is.
    std::string welcomeText(std::size_t carId) const;

    // One handler per packet type of the race server, in packet-type order;
    // each takes the state's lock for its run (any thread).
    // 50: the race server announces a session; decided as every session
    // datagram is (see TakeOver): a duplicated or late announcement of the
    // held session opens nothing. `receivedAt`: when the datagram arrived,
    // from which the race server's session start is reckoned (and a new row's
    // times are read).
    void handleNewSessionInfo(DB::Connection& connection, const UDP::Session& packet,
                              Util::TimePoint receivedAt = Util::currentSqlTimestamp());
    // 51.
    void handleNewConnection(DB::Connection& connection, const UDP::NewConnection& packet);
    // 52: the row is marked disconnected and the car slot freed; a car-info
    // reply kept for the slot while no session was held is dropped.
    void handleConnectionClosed(DB::Connection& connection, const UDP::ConnectionClosed& packet);
    // 53.
    void handleCarUpdate(DB::Connection& connection, const UDP::CarUpdate& packet);
    // 54.
    void handleCarInfo(DB::Connection& connection, const UDP::CarInfo& packet);
    // 55: the race server ended the current session.
    void handleSessionEnd(DB::Connection& connection, const UDP::SessionEnd& packet);
    // 56: the race server (re)started; its session log starts anew.
    void handleServerRestart();
    // 57: stored and shown live when chat is shown.
    void handleChat(DB::Connection& connection, const UDP::Chat& packet);
    // 58: the welcome chat goes out first, then the driver is marked loaded.
    void handleClientLoaded(DB::Connection& connection, const UDP::ClientLoaded& packet, RaceServerRequests& requests);
    // 59: the race server's current session, decided as every session
    // datagram is (see TakeOver): the held session's elapsed time, or a
    // session taken over (the held one ended when the race server reports
    // another), and then every car slot asked about. `receivedAt` as for 50.
    void handleSessionInfo(DB::Connection& connection, const UDP::Session& packet, RaceServerRequests& requests,
                           Util::TimePoint receivedAt = Util::currentSqlTimestamp());
    // 73: stored with its arrival `receivedAt` as its completion; a lap of a
    // car whose driver is not known yet is kept until a car-info reply names
    // the driver.
    void handleLapCompleted(DB::Connection& connection, const UDP::LapCompleted& packet,
                            Util::TimePoint receivedAt = Util::currentSqlTimestamp());
    // 130.
    void handleClientEvent(DB::Connection& connection, const UDP::ClientEvent& packet);
    // 150 (and the session-log reader's sector lines).
    void handleLogSectorTime(std::uint8_t carId, std::int32_t splitIndex, std::int32_t splitTimeMs);
    // 151 (and the session-log reader's tyre lines).
    void handleTyreChange(DB::Connection& connection, std::uint8_t carId, const std::string& tyre);

private:
    friend class TestSupport::GameStateProbe;

    // Info lines of one kind logged in full per minute (see eventLog).
    static constexpr std::size_t EVENT_LINES_PER_MINUTE = 200;

    // Keeps for each car slot at most this many laps of a driver not known yet.
    static constexpr std::size_t KEPT_LAPS_PER_SLOT = 16;

    // How a session datagram reports the race server's session.
    enum class SessionDatagram : std::uint8_t {
        // A new-session packet: the race server switched to it now.
        ANNOUNCED,
        // A session-info reply.
        REPORTED,
    };

    // Steps the packet handlers share.
    // One session datagram, decided from what the writer holds or last saw
    // end, else from the race server's latest row of the event (see
    // TakeOver). True when it opened or continued a row.
    bool observeSession(DB::Connection& connection, const UDP::Session& packet, Util::TimePoint receivedAt,
                        SessionDatagram observation);
    // The held session ends: stored finished (never before its start or last
    // lap) at `at`, else at its last lap, and its drivers' stints end.
    void endHeldSession(DB::Connection& connection, std::optional<Util::TimePoint> at);
    // The drivers' stints end, at `at` or else each at its last lap, and the
    // session is dropped; kept laps are dropped with it.
    void clearSessionState(DB::Connection& connection, std::optional<Util::TimePoint> at);
    void pushNewStintLap(std::size_t carId, std::int64_t stintId, Util::TimePoint startedAt);
    // `startedAt`: the new stint's start (now when not given).
    void addNewConnection(DB::Connection& connection, std::uint8_t carId, const std::u32string& guid,
                          const std::u32string& driverName, const std::string& model,
                          std::optional<Util::TimePoint> startedAt = std::nullopt);
    // Without the welcome chat (packet 58 is handleClientLoaded with the requests).
    void handleClientLoaded(DB::Connection& connection, const UDP::ClientLoaded& packet);
    void markClientDisconnected(DB::Connection& connection, std::uint64_t carId, bool withFeed);
    // Stores the held session finished at `at`, else at its last lap (never
    // before its start or last lap), and remembers it ended.
    void storeSessionFinished(DB::Connection& connection, std::optional<Util::TimePoint> at);
    // The time the records are stamped with.
    Util::TimePoint now() const { return settings.clock(); }
    // Every name the race server's rows may carry.
    std::vector<std::string> raceServerNames() const;

    Settings settings;

    std::int32_t carInfoReplyCount = 0;
    CollisionMark lastCollision;
    std::optional<Model::Session> currentSession;
    std::optional<Model::TrackConfig> currentTrackConfig;
    std::optional<Model::Event> currentEvent;
    std::vector<UserState> userStates;
    LB::LeaderBoard leaderBoard;
    TrackMap trackMap;
    std::int32_t overallBestLapTime = 1000000000;
    // The configured event name, or the race server's name once a session used it.
    std::string eventName;
    std::atomic<bool> logRestartPending{false};
    ServerConfig serverConfig;

    // Taken by every public handler for its whole run (lock order above).
    std::mutex stateMutex;
    // Car-info replies of any car since the process started; never reset.
    std::int32_t globalCarUpdateCounter = 0;
    // What the writer holds (HELD, with currentSession) or saw end last
    // (ENDED: this run saw its end, or found it in its results screen): every
    // session datagram is decided from it without a look-up. NOTHING until
    // then, when the race server's latest row is looked up.
    TakeOver::KnownSession known;
    // The rows earlier runs of the writer left unfinished or with open stints
    // have been settled (at the first session this run opened or continued).
    bool earlierRunsSettled = false;
    // Car-info replies about drivers that arrived while no session was held,
    // the latest per car; applied when the next session starts.
    std::vector<UDP::CarInfo> pendingCarInfos;
    // The track maps of the layouts run so far.
    LayoutMaps layoutMaps;
    // Warnings and errors about single reports of the race server that do not
    // fit the state (a car that never connected, an unknown event type): a
    // confused or hostile sender cannot flood the log with them.
    Util::LogRateLimiter reportLog;
    // Info lines about what single reports did (a driver joined, a lap, a new
    // stint): plenty for a full server, but a stream of forged or mutated
    // datagrams cannot flood the log with them either.
    Util::LogRateLimiter eventLog{EVENT_LINES_PER_MINUTE};

    // Whether a report for `carId` can be handled: the car id names a slot that
    // holds a driver and a session is held. Otherwise logs at debug level why
    // `what` is ignored.
    bool acceptsCarReport(std::size_t carId, std::string_view what) const;
    // Stores a feed entry of the current session and queues it for the next
    // broadcast (an entry whose insert failed is not queued). Needs a session.
    void publishFeed(DB::Connection& connection, Model::SessionFeed::FEED_TYPE type, std::string detail);
    // Packet 52 and 57 name a car slot that may not exist.
    bool hasCarSlot(std::uint8_t carId, std::uint8_t packetType) const;
    // The session `packet` reports, received at `receivedAt`; nothing (logged)
    // for a session type that is not recorded.
    std::optional<TakeOver::ReportedSession> reportedSession(const UDP::Session& packet,
                                                             Util::TimePoint receivedAt) const;
    // An observation that opens nothing: the held session's elapsed time, or
    // nothing at all.
    void noteObservation(TakeOver::Action action, const UDP::Session& packet, SessionDatagram observation);
    // Records the `reported` session of `packet` in a row of its own or a
    // stored one, as the decision says; when that fails part way, the held
    // session is closed and the error passed on.
    void openSession(DB::Connection& connection, const UDP::Session& packet,
                     const TakeOver::ReportedSession& reported, SessionDatagram observation);
    // The steps of openSession, in order: the layout, the event, the decision
    // (from the race server's latest row when nothing is known), the session
    // row and the drivers' stints.
    void startNewSession(DB::Connection& connection, const UDP::Session& packet,
                         const TakeOver::ReportedSession& reported, SessionDatagram observation);
    // The race server shows the results of the stored session `stored` of
    // `row`: remembered as the ended session, and logged.
    void waitForNextSession(const Model::Session& row, TakeOver::KnownSession stored,
                            const TakeOver::ReportedSession& reported);
    // The layout's record (created when new) and its track map.
    void prepareLayout(DB::Connection& connection, const std::string& track, const std::string& config);
    // The event of the layout (created when new; a team event's teams
    // imported), with the race settings of server_cfg.ini read again. Saved.
    void prepareEvent(DB::Connection& connection, const std::string& serverName);
    Model::Event newEvent(DB::Connection& connection, const std::string& serverName) const;
    // A team event takes the configured car-number and livery-preview flags.
    void updateTeamEventFlags(Model::Event& event) const;
    // Ends a session still held, makes the new session's row as `decision`
    // says (`latest`: the row it continues, with its `laps`) and resets the
    // leaderboard for it.
    void openSessionRow(DB::Connection& connection, const UDP::Session& packet,
                        const TakeOver::ReportedSession& reported, const TakeOver::Decision& decision,
                        std::optional<Model::Session> latest, const TakeOver::StoredLaps& laps,
                        SessionDatagram observation);
    // A new stint and row for every driver in a car slot, then the drivers
    // reported while no session was held.
    void seatDrivers(DB::Connection& connection);
    // Makes currentSession the row for `packet`: the row `latest` when the
    // decision has it go on (true), else a new one (false). Saved. The race
    // server's other rows of the event are settled first, as left-overs.
    bool openOrContinueRow(DB::Connection& connection, const UDP::Session& packet,
                           const TakeOver::ReportedSession& reported, const TakeOver::Decision& decision,
                           std::optional<Model::Session> latest);
    // Records into `row` again (reopened first when the decision says so).
    void continueRow(DB::Connection& connection, Model::Session& row, const UDP::Session& packet,
                     const TakeOver::ReportedSession& reported, TakeOver::Action action);
    // A new row of the current event for the `reported` session of `packet`,
    // opened when it arrived; not saved.
    Model::Session newSessionRow(const UDP::Session& packet, const TakeOver::ReportedSession& reported) const;
    // A continued row's stored laps make the live table, and its best clean
    // lap the best to beat for a session best.
    void showStoredStandings(DB::Connection& connection);
    // A lap of a slot whose driver is known: stored (see LapRecords) and
    // counted live, unless the report repeats the previous one (a duplicated
    // datagram).
    void completeLap(DB::Connection& connection, const UDP::LapCompleted& packet, Util::TimePoint receivedAt);
    // A lap of a slot whose driver is not known yet, kept for the driver.
    void keepLap(const UDP::LapCompleted& packet, Util::TimePoint receivedAt);
    // The kept laps of `carId`, stored for the driver just found in it.
    void storeKeptLaps(DB::Connection& connection, std::uint8_t carId);
    // Drops the laps kept for `carId`: their driver is not the slot's (`why`).
    void dropKeptLaps(std::uint8_t carId, std::string_view why);
    // When the first lap kept for `carId` started (not before the session
    // opened); none without kept laps.
    std::optional<Util::TimePoint> keptLapsStart(std::uint8_t carId) const;
    // Reconciles one car slot with a car-info reply (the state machine of handleCarInfo).
    void applyCarInfo(DB::Connection& connection, const UDP::CarInfo& packet);
    // Keeps a reply that names a driver no slot holds while no session is
    // held; true when kept (it is applied at the next session start).
    bool keepCarInfoForSessionStart(const UDP::CarInfo& packet);
};

} // namespace Velmora::AC
