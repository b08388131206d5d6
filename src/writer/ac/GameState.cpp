/*
 * Follows the race server's sessions from its UDP datagrams and keeps the stored track layouts,
 * events, sessions and stints in step with them. Every handler takes stateMutex first.
 * observeSession turns a session datagram into a reported session and asks TakeOver::decide what
 * to do with it, given `known`; only OPEN_NEW_ROW goes on to openSession. startNewSession then
 * prepares the layout and the event, looks up the latest stored row only when nothing is known,
 * opens or continues a session row, starts the leaderboard session and seats the drivers already
 * in car slots. Session ends and closed connections finish stints and release the held session
 * through storeSessionFinished and clearSessionState, which also keep `known` in step with
 * currentSession.
 */
#include "ac/GameState.hpp"

#include <algorithm>
#include <filesystem>

#include <spdlog/spdlog.h>

#include "ac/EntryListParser.hpp"
#include "ac/GameStateSupport.hpp"
#include "ac/SessionContinuation.hpp"
#include "ac/StoredStandings.hpp"
#include "ac/TakeOver.hpp"
#include "model/Tables.hpp"
#include "ac/udp/ConnectionClosed.hpp"
#include "ac/udp/PacketType.hpp"
#include "ac/udp/Session.hpp"
#include "ac/udp/SessionEnd.hpp"
#include "content/ContentPaths.hpp"
#include "model/Team.hpp"
#include "util/Error.hpp"
#include "util/Util.hpp"
#include "content/ContentRoots.hpp"

namespace Velmora::AC {

namespace {

// Car ids are one byte wide.
constexpr std::int32_t MAX_CAR_SLOTS = 256;

// The weather preset's name without the time and type suffixes the race server appends.
std::string weatherName(const std::string& weather)
{
    // Starts at npos and keeps the earliest marker found. A marker that is absent yields npos, so
    // it never wins the min, and substr(0, npos) keeps the whole name. Example:
    // "sunny_time=0_type=1" finds "_time" at 5 and "_type" at 12, which gives "sunny".
    std::size_t cut = std::string::npos;
    for (const char* marker : {"_type", "_time", "_start"}) {
        cut = std::min(cut, weather.find(marker));
    }
    return weather.substr(0, cut);
}

std::string sessionName(const std::string& name)
{
    // Warns before cutting, so a name shortened to fit its column still leaves a trace in the log.
    Error::warnWhenTooLong("Session name", name, Model::session_t_::name::maxCharacters);
    return DB::fitted<Model::session_t_::name>(name);
}

void copyRaceSettings(const ServerConfig& config, Model::Event& event)
{
    // Copies the race settings field by field from the parsed server config. The event's values
    // follow whatever the file holds at the time of the call.
    event.practice_duration = config.practiceTime;
    event.quali_duration = config.qualifyTime;
    event.race_duration = config.raceDuration;
    // Stored as a flag: true only when the config's type is exactly 1, and false for every other
    // value.
    event.race_duration_type = config.raceDurationType == 1;
    event.race_wait_time = config.raceWaitTime;
    event.race_extra_laps = config.raceExtraLap;
    event.reverse_grid_positions = config.reversedGridRacePositions;
}

const char* teamPrefix(bool teamEvent)
{
    // Without the trailing space, the log messages built with this prefix would read "team" glued
    // to "event". An empty prefix gives the plain "a new event".
    return teamEvent ? "team " : "";
}

// Brings a team event's teams up to date with the race server's entry_list.ini.
// A file that fails validation leaves the teams as they are and does not stop
// the session; while the event has no teams, the next session start tries again.
void importTeams(DB::Connection& connection, const GameState::Settings& settings, const Model::Event& event)
{
    // Always the game root's cfg/entry_list.ini; the path is not configurable here.
    const std::filesystem::path path = settings.roots.game() / "cfg" / "entry_list.ini";
    try {
        EntryListParser::createFromIniFile(connection, settings.roots, settings.overrides, event.event_id,
                                           path.string(), event.use_number);
    } catch (const EntryListParser::InvalidFile& e) {
        // The header gives section and key together, so the location is added only when a section
        // is named. A file that cannot be read reports just its path.
        const std::string where = e.section.empty() ? "" : " (section " + e.section + ", key " + e.key + ")";
        spdlog::error("Cannot import the teams of event {} from {}{}: {}. The import is tried again at the next "
                      "session start while the event has no teams",
                      event.event_id, e.path, where, e.what());
    }
}

} // namespace

GameState::UserState::UserState()
    : telemetry(0)
{
    // The stint and lap start at construction time, so clearSessionState's fallback to
    // lap.finished_at always has a value, even for a slot that never completed a lap.
    const auto now = Util::currentSqlTimestamp();
    stint.started_at = now;
    stint.finished_at = now;
    lap.finished_at = now;
}

LB::LeaderBoardID GameState::UserState::leaderBoardId() const
{
    // The leaderboard key combines team, user and car. A team's drivers share one row only when
    // these three values match.
    return LB::LeaderBoardID{teamId, user.user_id, car.car_id};
}

// eventName is read from this->settings because the parameter has already been moved from. This
// depends on settings being declared before eventName, since members are initialised in
// declaration order.
GameState::GameState(Settings settings, ServerConfig serverConfig)
    : settings(std::move(settings))
    , eventName(this->settings.eventName)
    , serverConfig(std::move(serverConfig))
{
}

GameState::GameState(std::string eventName, std::string liveBaseUrl, std::int32_t leaderBoardPort,
                     bool lapTelemetryEnabled, ServerConfig serverConfig)
    : GameState(Settings{{}, {}, std::move(eventName), std::move(liveBaseUrl), leaderBoardPort, lapTelemetryEnabled},
                std::move(serverConfig))
{
}

std::optional<HeldSession> GameState::heldSession()
{
    std::lock_guard lock(stateMutex);
    if (!currentSession) {
        return std::nullopt;
    }
    // Reports when this run opened the session. It falls back to the row's start time when no
    // opening time is known.
    return HeldSession{currentSession->session_id, known.openedAt.value_or(currentSession->start_time)};
}

std::vector<std::string> GameState::raceServerNames() const
{
    // The current name comes first and former names follow, so the look-ups also find rows an
    // earlier run stored under an old server name.
    std::vector<std::string> names{settings.raceServer};
    names.insert(names.end(), settings.formerRaceServerNames.begin(), settings.formerRaceServerNames.end());
    return names;
}

void GameState::handleNewSessionInfo(DB::Connection& connection, const UDP::Session& packet,
                                     Util::TimePoint receivedAt)
{
    std::lock_guard lock(stateMutex);
    // Unlike handleSessionInfo, the packet is used as received, without reducing the track to its
    // base name.
    observeSession(connection, packet, receivedAt, SessionDatagram::ANNOUNCED);
}

void GameState::handleSessionInfo(DB::Connection& connection, const UDP::Session& reported,
                                  RaceServerRequests& requests, Util::TimePoint receivedAt)
{
    std::lock_guard lock(stateMutex);
    // A copy is made because the track is replaced by its base name before the session is
    // observed.
    UDP::Session packet = reported;
    packet.track = Model::TrackConfig::getBaseName(packet.track, false);
    // Car info is requested only when a different row became held, so the new session's drivers
    // are picked up once.
    if (observeSession(connection, packet, receivedAt, SessionDatagram::REPORTED)) {
        requests.requestEveryCarInfo();
    }
}

bool GameState::observeSession(DB::Connection& connection, const UDP::Session& packet, Util::TimePoint receivedAt,
                               SessionDatagram observation)
{
    // Unknown session types return false here, before `known` or the held session change.
    const std::optional<TakeOver::ReportedSession> reported = reportedSession(packet, receivedAt);
    if (!reported) {
        return false;
    }
    // What this run holds or saw end is decided at once; only when it knows
    // nothing is the race server's latest row looked up (startNewSession).
    if (known.state != TakeOver::Known::NOTHING) {
        // With something known, the decision is final for every action except OPEN_NEW_ROW.
        const TakeOver::Decision decision = TakeOver::decide(known, *reported);
        if (decision.action != TakeOver::Action::OPEN_NEW_ROW) {
            noteObservation(decision.action, packet, observation);
            return false;
        }
        if (currentSession && observation == SessionDatagram::REPORTED) {
            spdlog::warn("The race server reports the {} session {}, not the {} session {} held: its end and the "
                         "next session's start were missed",
                         packet.name, static_cast<unsigned>(packet.sessionIndex), currentSession->name,
                         currentSession->session_id);
        }
    }
    if (!currentSession && observation == SessionDatagram::REPORTED) {
        spdlog::warn("Session update is coming but session does not exists. Creating it...");
    }
    // Zero stands for no held session. Example: with 12 held and 13 opened, the result is true. A
    // start that only waits for the next session leaves nothing held, so the result is false.
    const std::int64_t heldBefore = currentSession ? currentSession->session_id : 0;
    // An exception from here reaches the caller, after openSession has ended the held session.
    openSession(connection, packet, *reported, observation);
    return currentSession && currentSession->session_id != heldBefore;
}

void GameState::noteObservation(TakeOver::Action action, const UDP::Session& packet, SessionDatagram observation)
{
    // Handles every action observeSession does not turn into a new row.
    switch (action) {
    case TakeOver::Action::GO_ON:
        // Updated only in memory here; nothing is saved.
        currentSession->elapsed_ms = packet.elapsedMs;
        if (observation == SessionDatagram::ANNOUNCED) {
            // Duplicated on its way, or overtaken by a session-info reply that opened the row.
            spdlog::info("New {} session {} is the session held: continuing it", packet.name,
                         currentSession->session_id);
        }
        return;
    case TakeOver::Action::WAIT_FOR_NEXT_SESSION:
        spdlog::debug("Session info for the session that has just ended ({}): waiting for the next session",
                      packet.name);
        return;
    // Every other action is treated as a late report of an earlier session.
    default:
        spdlog::debug("Ignoring a late report of the {} session {}", packet.name,
                      static_cast<unsigned>(packet.sessionIndex));
        return;
    }
}

std::optional<TakeOver::ReportedSession> GameState::reportedSession(const UDP::Session& packet,
                                                                    Util::TimePoint receivedAt) const
{
    // Booking sessions (0) and unknown kinds are not recorded; checked before anything changes.
    if (packet.type < 1 || packet.type > Model::Session::SESSION_TYPE_MAP.size()) {
        spdlog::debug("Ignoring session packet of unknown session type {}", static_cast<unsigned>(packet.type));
        return std::nullopt;
    }
    // Both parts are cut to their columns, so the "track/config" key matches what is stored for
    // the layout.
    const std::string layout =
        DB::fitted<Model::track_config_t_::track_name>(Model::TrackConfig::getBaseName(packet.track, false)) + "/" +
        DB::fitted<Model::track_config_t_::config_name>(packet.trackConfig);
    return TakeOver::ReportedSession{packet.sessionIndex,
                                     layout,
                                     Model::Session::SESSION_TYPE_MAP.at(packet.type - 1),
                                     sessionName(packet.name),
                                     TakeOver::serverSessionStart(receivedAt, packet.elapsedMs),
                                     receivedAt};
}

void GameState::handleSessionEnd(DB::Connection& connection, const UDP::SessionEnd& packet)
{
    std::lock_guard lock(stateMutex);
    // A single clock reading is used both as the finish time and for ending the stints.
    const Util::TimePoint at = now();
    if (currentSession) {
        storeSessionFinished(connection, at);
        eventLog.log("Session finished", spdlog::level::info, "{} Session finished. Summary file at path: {}",
                     currentSession->name, Util::utf32toUtf8String(packet.filename));
    } else {
        spdlog::debug("Session end without a current session");
    }
    // Runs even without a session, so the slots' kept laps are always dropped.
    clearSessionState(connection, at);
}

void GameState::handleServerRestart()
{
    std::lock_guard lock(stateMutex);
    // Only sets a flag under the lock; nothing here acts on it.
    logRestartPending = true;
}

bool GameState::acceptsCarReport(std::size_t carId, std::string_view what) const
{
    // The checks run in order: slot range, then held session, then known driver. Each rejection
    // logs why.
    if (carId >= userStates.size()) {
        spdlog::debug("Ignoring {} for car {}: no such car slot", what, carId);
        return false;
    }
    if (!currentSession) {
        spdlog::debug("Ignoring {} for car {}: no session is running", what, carId);
        return false;
    }
    // Until its driver is known (a car-info reply after the writer started
    // mid-session), rows written for the slot would belong to nobody.
    if (userStates[carId].user.user_id == 0) {
        spdlog::debug("Ignoring {} for car {}: no driver in this car slot", what, carId);
        return false;
    }
    return true;
}

void GameState::publishFeed(DB::Connection& connection, Model::SessionFeed::FEED_TYPE type, std::string detail)
{
    // Needs a held session, since currentSession is dereferenced without a check.
    const Model::SessionFeed feed =
        Model::SessionFeed::create(connection, currentSession->session_id, type, std::move(detail));
    leaderBoard.handleSessionFeed(feed);
}

bool GameState::hasCarSlot(std::uint8_t carId, std::uint8_t packetType) const
{
    // Car ids past the slots sized from the server config are rejected and logged.
    if (carId < userStates.size()) {
        return true;
    }
    spdlog::debug("Packet of type {} for car {} outside the {} car slots ignored", packetType, carId,
                  userStates.size());
    return false;
}

void GameState::handleConnectionClosed(DB::Connection& connection, const UDP::ConnectionClosed& packet)
{
    std::lock_guard lock(stateMutex);
    // The driver the race server reported while no session was held has left.
    std::erase_if(pendingCarInfos, [&packet](const UDP::CarInfo& kept) { return kept.carId == packet.carId; });
    if (!hasCarSlot(packet.carId, UDP::CONNECTION_CLOSED)) {
        return;
    }
    // Kept laps are dropped first, then the leaderboard row is shown as disconnected, then the
    // client is marked disconnected.
    dropKeptLaps(packet.carId, "its driver left");
    leaderBoard.update(userStates[packet.carId].leaderBoardId(), [](LB::LeaderBoardEntry& row) {
        row.connectionStatus = LB::CONNECTION_STATUS::DISCONNECTED;
    });
    markClientDisconnected(connection, packet.carId, true);
}

void GameState::storeSessionFinished(DB::Connection& connection, std::optional<Util::TimePoint> at)
{
    // finishTime picks the finish from the start, the last known lap and the optional time. With
    // no time given, it relies on the laps alone.
    const Util::TimePoint finish = TakeOver::finishTime(currentSession->start_time, known.lastLap, at);
    currentSession->is_finished = true;
    currentSession->finish_time = finish;
    currentSession->save(connection);
    // known is moved into ended, so the state remembers the finish instead of the held row.
    known = TakeOver::ended(std::move(known), finish);
}

void GameState::endHeldSession(DB::Connection& connection, std::optional<Util::TimePoint> at)
{
    // Used when a session stops without an end packet: the row is finished, a warning is logged,
    // and the stints are closed at the same time.
    storeSessionFinished(connection, at);
    spdlog::warn("{} Session finished without end packet", currentSession->name);
    clearSessionState(connection, at);
}

void GameState::openSession(DB::Connection& connection, const UDP::Session& packet,
                            const TakeOver::ReportedSession& reported, SessionDatagram observation)
{
    // Remembered so that the catch below ends only the row held before the attempt, if it is still
    // unfinished.
    const std::int64_t heldSessionId = currentSession ? currentSession->session_id : 0;
    try {
        startNewSession(connection, packet, reported, observation);
    } catch (...) {
        // The race server has moved on to a new session: what it reports next
        // must not be stored under the old one. With no session held, the next
        // session-info reply tries the start again.
        if (currentSession && currentSession->session_id == heldSessionId && !currentSession->is_finished) {
            endHeldSession(connection, now());
        }
        // The exception is rethrown after cleanup, so the caller still sees the failure.
        throw;
    }
}

void GameState::startNewSession(DB::Connection& connection, const UDP::Session& packet,
                                const TakeOver::ReportedSession& reported, SessionDatagram observation)
{
    // Cut to their columns where they enter: the look-ups then find the stored rows.
    const std::string track =
        DB::fitted<Model::track_config_t_::track_name>(Model::TrackConfig::getBaseName(packet.track, true));
    // Also cut to its column, because it may become the event name and is stored as the event's
    // server name.
    const std::string serverName = DB::fitted<Model::event_t_::server_name>(Util::utf32toUtf8String(packet.serverName));
    // The layout comes first: the event look-up in prepareEvent uses its track_config_id.
    prepareLayout(connection, track, DB::fitted<Model::track_config_t_::config_name>(packet.trackConfig));
    if (eventName.empty()) {
        spdlog::warn("Event name not set in config, using AC server name as event name");
        // Kept in the member, so later sessions of this run reuse the server name.
        eventName = serverName;
    }
    prepareEvent(connection, serverName);

    std::optional<Model::Session> latest;
    TakeOver::StoredLaps laps;
    // With something known, this decision stands. Otherwise it is replaced by one made against the
    // latest stored row.
    TakeOver::Decision decision = TakeOver::decide(known, reported);
    if (known.state == TakeOver::Known::NOTHING) {
        latest = Model::Session::latestFromEventAndServers(connection, currentEvent->event_id, raceServerNames());
        if (latest) {
            // Laps are read only for an existing row; otherwise they stay empty.
            laps = Model::Session::lapCompletions(connection, latest->session_id);
        }
        TakeOver::KnownSession stored = TakeOver::knownFrom(latest, laps);
        decision = TakeOver::decide(stored, reported);
        if (decision.action == TakeOver::Action::WAIT_FOR_NEXT_SESSION) {
            waitForNextSession(*latest, std::move(stored), reported);
            return;
        }
    }
    openSessionRow(connection, packet, reported, decision, std::move(latest), laps, observation);
    // Drivers are seated only after the row is open, because their stints take its session id.
    seatDrivers(connection);
}

void GameState::waitForNextSession(const Model::Session& row, TakeOver::KnownSession stored,
                                   const TakeOver::ReportedSession& reported)
{
    spdlog::info("The {} session {} of event: {} has ended and its results are shown: nothing is opened until the "
                 "next session starts",
                 Model::Session::SESSION_STR_MAP.at(row.type), row.session_id, row.event_id);
    // Its further session-info replies are decided at once, and a late one
    // after the next session opened is known for what it is: the row was
    // looked up in the event of the reported layout.
    stored.index = reported.index;
    // The reported layout is stored with the state, so later datagrams are compared against it.
    stored.layout = reported.layout;
    known = std::move(stored);
}

void GameState::prepareLayout(DB::Connection& connection, const std::string& track, const std::string& config)
{
    const Util::ContentRoots& roots = settings.roots;
    // A stored layout is reused. Otherwise it is parsed from the content and saved, so it gets an
    // id.
    if (auto stored = Model::TrackConfig::fromTrackAndConfigName(connection, roots, track, config)) {
        currentTrackConfig = *std::move(stored);
    } else {
        Model::TrackConfig layout = Model::TrackConfig::parseFromConfig(roots, track, config);
        // The path is only logged. A track or config that is not a plain path component is shown
        // as a literal string instead of being joined as a path.
        const std::string path = Util::isPlainPathComponent(track) && Util::isPlainPathComponent(config, true)
                                     ? Util::constructTrackConfigPath(roots, track, config).string()
                                     : "tracks/" + track + "/ui/" + config + "/ui_track.json";
        spdlog::info("Adding a new track: ({}, {}) from path: {}", track, config, path);
        layout.save(connection);
        currentTrackConfig = std::move(layout);
    }

    // Live map, lanes, pit boundary and preview: prepared once per layout.
    trackMap = TrackMap(); // nothing of the old layout survives a failed preparation
    // Reset first, so that if prepare throws, trackMap is left empty and not holding the previous
    // layout.
    trackMap = layoutMaps.prepare(roots, track, config, reportLog);
}

void GameState::prepareEvent(DB::Connection& connection, const std::string& serverName)
{
    // Looked up again only when the layout changed.
    if (!currentEvent || currentEvent->track_config_id != currentTrackConfig->track_config_id) {
        currentEvent = Model::Event::fromNameAndTrackConfigAndTeam(
            connection, eventName, currentTrackConfig->track_config_id, settings.teamEvent);
        if (currentEvent) {
            spdlog::info("Using existing {}event: {} name: {}", teamPrefix(settings.teamEvent),
                         currentEvent->event_id, currentEvent->name);
        } else {
            currentEvent = newEvent(connection, serverName);
        }
        if (currentEvent->team_event) {
            // Only team events take the configured flags here. A non-team event keeps the values
            // it was created with.
            updateTeamEventFlags(*currentEvent);
            importTeams(connection, settings, *currentEvent);
        }
    } else if (currentEvent->team_event && Model::Team::fromEvent(connection, currentEvent->event_id).empty()) {
        // An earlier import was refused: the entry list may have been fixed since.
        importTeams(connection, settings, *currentEvent);
    }

    // Re-read at every session start, so the event is saved with the file's current race settings
    // even when the layout is unchanged.
    serverConfig = ServerConfig::fromIniFile(Util::constructServerConfigPath(settings.roots).string());
    copyRaceSettings(serverConfig, *currentEvent);
    currentEvent->save(connection);
}

Model::Event GameState::newEvent(DB::Connection& connection, const std::string& serverName) const
{
    // The race settings come from the serverConfig member as it stands, before prepareEvent
    // re-reads the file and copies them again.
    Model::Event event;
    event.track_config_id = currentTrackConfig->track_config_id;
    event.server_name = serverName;
    event.name = eventName;
    event.team_event = settings.teamEvent;
    event.livery_preview = settings.liveryPreview;
    event.use_number = settings.useNumber;
    event.active = true;
    copyRaceSettings(serverConfig, event);
    spdlog::info("Adding a new {}event: {} with track config: {}", teamPrefix(settings.teamEvent), event.name,
                 event.track_config_id);
    event.save(connection);
    return event;
}

void GameState::updateTeamEventFlags(Model::Event& event) const
{
    // Changes are logged and applied in memory; prepareEvent saves the event afterwards.
    if (event.use_number != settings.useNumber) {
        spdlog::info("Use number for this event changed from: {} to: {}", event.use_number, settings.useNumber);
        event.use_number = settings.useNumber;
    }
    if (event.livery_preview != settings.liveryPreview) {
        spdlog::info("Livery preview for this event changed from: {} to: {}", event.livery_preview,
                     settings.liveryPreview);
        event.livery_preview = settings.liveryPreview;
    }
}

void GameState::openSessionRow(DB::Connection& connection, const UDP::Session& packet,
                               const TakeOver::ReportedSession& reported, const TakeOver::Decision& decision,
                               std::optional<Model::Session> latest, const TakeOver::StoredLaps& laps,
                               SessionDatagram observation)
{
    if (currentSession && !currentSession->is_finished) {
        // Announced: the race server switched at its arrival. Reported: when
        // it switched is not known, only that the held session's laps came before.
        endHeldSession(connection, observation == SessionDatagram::ANNOUNCED ? std::optional(reported.receivedAt)
                                                                         : std::nullopt);
    }

    // Drivers already on the server get a slot, so the car-info replies pick them up.
    const auto slotsWanted = static_cast<std::size_t>(std::clamp(serverConfig.maxClients, 0, MAX_CAR_SLOTS));
    if (userStates.size() < slotsWanted) {
        userStates.resize(slotsWanted);
    }

    // True when a stored row was continued. Only then are its stored laps passed into `known`.
    const bool continued = openOrContinueRow(connection, packet, reported, decision, std::move(latest));
    // A race's start lies after its countdown, which the session opens with.
    known = TakeOver::held(*currentSession, packet.sessionIndex, reported.layout,
                           std::min(currentSession->start_time, reported.receivedAt),
                           continued ? laps : TakeOver::StoredLaps{}, known);

    const bool isRace = currentSession->type == Model::Session::RACE;
    LB::LeaderBoardSession boardSession;
    boardSession.sessionId = currentSession->session_id;
    boardSession.isTeamEvent = currentEvent->team_event;
    boardSession.isRace = isRace;
    boardSession.elapsedMs = packet.elapsedMs;
    boardSession.sessionTimeMin = packet.time;
    // Zero when no layout is known.
    boardSession.trackLength = currentTrackConfig ? currentTrackConfig->length : 0;
    // The leaderboard start is the current time, not the session's stored start.
    boardSession.startTime = GameStateSupport::nowMicros();
    leaderBoard.startSession(boardSession);
    if (continued) {
        showStoredStandings(connection);
    }
}

void GameState::showStoredStandings(DB::Connection& connection)
{
    // Rebuilds the leaderboard rows from stored results, so a continued session shows its
    // standings again.
    const StoredStandings stored = loadStoredStandings(connection, currentSession->session_id,
                                                       currentSession->type == Model::Session::RACE,
                                                       currentEvent->team_event);
    for (const LB::LeaderBoardEntry& row : stored.rows) {
        leaderBoard.insert(row);
    }
    // Only a lap that beats the session's stored best is a session best.
    if (stored.bestCleanLap != 0 && stored.bestCleanLap < overallBestLapTime) {
        overallBestLapTime = stored.bestCleanLap;
    }
}

void GameState::seatDrivers(DB::Connection& connection)
{
    const bool isRace = currentSession->type == Model::Session::RACE;
    for (std::size_t slot = 0; slot < userStates.size(); ++slot) {
        UserState& state = userStates[slot];
        // Cleared for every slot, including empty ones.
        state.previousUserId = 0;
        if (state.user.user_id == 0) {
            continue;
        }
        GameStateSupport::logNewStint(eventLog, state.user.user_id, state.car.car_id, currentSession->session_id);
        // A team member id is carried over only in team events; otherwise it is 0.
        state.stint = Model::SessionStint::create(connection, state.user.user_id,
                                                  currentEvent->team_event ? state.stint.team_member_id : 0,
                                                  currentSession->session_id, state.car.car_id,
                                                  static_cast<std::int32_t>(slot), now());
        // Team mates share one row: the first of them creates it.
        LB::LeaderBoardEntry row(state.leaderBoardId(), LB::CONNECTION_STATUS::CONNECTED,
                                 isRace ? LB::TRACK_STATUS::ON_TRACK : LB::TRACK_STATUS::PIT_LANE);
        row.carState.tyre = state.tyre;
        leaderBoard.insert(row);
        // The slot's first lap is timed from the new stint's start.
        pushNewStintLap(slot, state.stint.session_stint_id, state.stint.started_at);
        // -1 marks that the stint has no best lap yet.
        state.stintBestLapTime = -1;
        state.lastLap.reset();
    }

    // Drivers the race server reported while no session was held.
    const std::vector<UDP::CarInfo> kept = std::move(pendingCarInfos);
    pendingCarInfos.clear();
    for (const UDP::CarInfo& info : kept) {
        applyCarInfo(connection, info);
    }
}

bool GameState::openOrContinueRow(DB::Connection& connection, const UDP::Session& packet,
                                  const TakeOver::ReportedSession& reported, const TakeOver::Decision& decision,
                                  std::optional<Model::Session> latest)
{
    std::optional<Model::Session> row;
    // A stored row is taken over only when the decision says it goes on; otherwise a new row is
    // made.
    if (decision.earlierRows == TakeOver::EarlierRows::ROW_GOES_ON) {
        row = std::move(latest);
    }
    // Only an earlier run leaves rows behind: this one ends every session it opens.
    if (!earlierRunsSettled) {
        // Runs once per run. The row being continued is excluded by its id, and 0 excludes
        // nothing.
        SessionContinuation::finishLeftoverRows(connection, raceServerNames(), row ? row->session_id : 0);
        earlierRunsSettled = true;
    }
    if (!row) {
        currentSession = newSessionRow(packet, reported);
        eventLog.log("Adding a new session", spdlog::level::info, "Adding a new {} session for event: {}",
                     Model::Session::SESSION_STR_MAP.at(reported.type), currentSession->event_id);
        // Saved at once, so the row has its session id before stints and the leaderboard use it.
        currentSession->save(connection);
        return false;
    }
    continueRow(connection, *row, packet, reported, decision.action);
    currentSession = *std::move(row);
    return true;
}

void GameState::continueRow(DB::Connection& connection, Model::Session& row, const UDP::Session& packet,
                            const TakeOver::ReportedSession& reported, TakeOver::Action action)
{
    const std::string_view typeName = Model::Session::SESSION_STR_MAP.at(row.type);
    if (action == TakeOver::Action::REOPEN_ROW) {
        // Closed as stale while no writer recorded it; the race server still runs it.
        spdlog::info("Continuing the {} session {} of event: {}, closed while no writer recorded it", typeName,
                     row.session_id, row.event_id);
        // Marked unfinished again, then saved below together with the new activity values.
        row.is_finished = false;
    } else {
        spdlog::info("Continuing the unfinished {} session {} of event: {}", typeName, row.session_id, row.event_id);
    }
    // Its drivers are found again by the car-info replies, in new stints.
    Model::SessionStint::finishOpenStintsAtLastLap(connection, row.session_id);
    // Elapsed time, activity and HTTP port are updated on both paths before the row is saved.
    row.elapsed_ms = packet.elapsedMs;
    row.last_activity = reported.receivedAt;
    row.http_port = settings.leaderBoardPort;
    row.save(connection);
}

Model::Session GameState::newSessionRow(const UDP::Session& packet, const TakeOver::ReportedSession& reported) const
{
    // One reading of the clock, the datagram's arrival: a new row's finish
    // time lies its elapsed time after its start.
    const Util::TimePoint now = reported.receivedAt;
    Model::Session session;
    session.name = reported.name;
    session.weather = DB::fitted<Model::session_t_::weather>(weatherName(packet.weather));
    session.type = reported.type;
    session.event_id = currentEvent->event_id;
    // Set to the fixed string "0" for every new row.
    session.track_time = "0";
    // The race server's own start, so a restarted writer recognises the
    // session whenever it looks (a race's countdown included).
    session.start_time = reported.serverStart;
    session.finish_time = now;
    session.last_activity = now;
    // Duration, elapsed time and laps are copied from the datagram as received.
    session.duration_min = packet.time;
    session.elapsed_ms = packet.elapsedMs;
    session.laps = packet.laps;
    session.air_temp = static_cast<float>(packet.ambientTemp);
    session.road_temp = static_cast<float>(packet.roadTemp);
    session.start_grip = -1.0F;
    session.current_grip = -1.0F;
    session.is_finished = false;
    session.http_port = settings.leaderBoardPort;
    // The current server name is stored, and raceServerNames() looks rows up under it.
    session.race_server = settings.raceServer;
    return session;
}

void GameState::clearSessionState(DB::Connection& connection, std::optional<Util::TimePoint> at)
{
    // Zero when no session is held; it is used only in the log message below.
    const std::int64_t sessionId = currentSession ? currentSession->session_id : 0;
    for (std::size_t slot = 0; slot < userStates.size(); ++slot) {
        UserState& state = userStates[slot];
        // Kept laps are dropped for every slot, including slots without a driver.
        dropKeptLaps(static_cast<std::uint8_t>(slot), "the session ended");
        if (state.user.user_id == 0) {
            continue;
        }
        // The stint is saved first, then finished at the given time, or else at the end of its
        // last lap.
        state.stint.save(connection);
        // The lap in progress started at the stint's last lap (or its start).
        state.stint.finish(connection, at.value_or(state.lap.finished_at));
        // A stint that finish leaves unfinished is logged as having missed the chequered flag.
        if (!state.stint.is_finished) {
            eventLog.log("Didn't receive chequred flag", spdlog::level::info,
                         "{} ({}) didn't receive chequred flag for session: {}", state.user.name,
                         state.user.steam64_id, sessionId);
        }
    }
    // Reset only after the loop, because the stints above still use the held session.
    currentSession.reset();
    // What is known stays what is held: without a session, nothing is.
    if (known.state == TakeOver::Known::HELD) {
        known = {};
    }
}

void GameState::pushNewStintLap(std::size_t carId, std::int64_t stintId, Util::TimePoint startedAt)
{
    // Out-of-range slots are logged and skipped, so a stray car id cannot index past userStates.
    if (carId >= userStates.size()) {
        spdlog::debug("No car slot {} for a new lap", carId);
        return;
    }
    UserState& state = userStates[carId];
    Model::StintLap lap;
    lap.stint_id = stintId;
    // The lap takes the slot's current tyre and belongs to the given stint.
    lap.tyre = state.tyre;
    // Holds the lap's start until the lap completes.
    lap.finished_at = startedAt;
    state.lap = std::move(lap);
}

} // namespace Velmora::AC
