/*
 * Tests of how the writer handles a race server's new-session packets and session-info replies: it
 * finds or creates the layout, event and session rows, prepares the track map and cache files,
 * imports team entry lists, finishes an old session when a new one starts, and decides on a
 * take-over whether a report continues the stored unfinished row or opens another. Each test
 * drives a GameState probe through its handle methods. That is either the fixture's `state` or a
 * fresh probe standing for a restarted writer on the same database. It then checks rows with SQL,
 * log lines with LogCapture and the probe's own members. Looped tests close every row with an
 * UPDATE so the next case starts from finished rows.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ac/udp/LapCompleted.hpp"
#include "ac/udp/SessionEnd.hpp"
#include "support/FileMode.hpp"
#include "support/LogCapture.hpp"
#include "support/RepeatedText.hpp"
#include "support/ScopedUmask.hpp"
#include "trackmap/TrackMap.hpp"
#include "support/LifecycleFixture.hpp"

using namespace Velmora;
using TestSupport::LogCapture;
using TestSupport::repeated;
namespace fs = std::filesystem;

namespace {

// Adds helpers on top of the lifecycle fixture: the ids of the newest event and layout, which
// tests compare with the ids in log lines, and a team setting and one-car entry list shared by the
// team tests.
class SessionLifecycleTest : public TestSupport::LifecycleFixture {
protected:
    // MAX(event_id) is the event created or reused last; the result is text because query returns
    // the cell as a string.
    std::string eventId() { return query("SELECT MAX(event_id) FROM `event`"); }
    std::string trackConfigId() { return query("SELECT MAX(track_config_id) FROM `track_config`"); }

    // TOML passed to configure(): team events on, with team numbers taken from DRIVERNAME.
    static constexpr const char* TEAM_TOML = "[ac.server.event.team]\nenable = true\nuse.number = true\n";
    // One car whose DRIVERNAME "7|Red Team" gives team number 7 and name "Red Team" while numbers
    // are on, and whose two GUIDs separated by ';' become two team members.
    static constexpr const char* ENTRY_LIST = "[CAR_0]\nMODEL=velmora_gt\nSKIN=red\nDRIVERNAME=7|Red Team\n"
                                              "GUID=76561198000000001;76561198000000002\n";
};

} // namespace

// The first session on an unknown layout creates the layout, event and session rows and fills the
// cache.
TEST_F(SessionLifecycleTest, FirstSessionCreatesLayoutEventSessionAndCacheFiles)
{
    // The outline image put here before the packet is what the cache later holds as the layout's
    // preview, checked by content at the end.
    dir.write("server/content/tracks/square/ui/outline.png", "outline");
    LogCapture log;
    // Packet type 2 is stored as session type 1: stored types are the packet's minus one, so a
    // race packet of type 3 is stored as 2.
    state.handleNewSessionInfo(connection, sessionPacket(2, "Qualify"));

    // The layout part after "square, " is empty because the packet names no layout.
    EXPECT_EQ(log.count(spdlog::level::info, "Adding a new track: (square, ) from path: " +
                                                 (game() / "content/tracks/square/ui/ui_track.json").string()),
              1u)
        << log.dump();
    EXPECT_EQ(log.count(spdlog::level::info, "Generating map for track: square, "), 1u);
    EXPECT_EQ(log.count(spdlog::level::info, "Live track map generation finished"), 1u);
    EXPECT_EQ(log.count(spdlog::level::info, "Adding a new event: Test Event with track config: " + trackConfigId()),
              1u);
    EXPECT_EQ(log.count(spdlog::level::info, "Adding a new Qualifying session for event: " + eventId()), 1u);
    EXPECT_EQ(log.countContaining(spdlog::level::warn, "Event name not set"), 0u) << "the event name is configured";

    EXPECT_EQ(query("SELECT CONCAT_WS('|', track_name, config_name, display_name, length) FROM `track_config`"),
              "square||Square square|1600");
    // The event: configured name, the server's name, race settings from server_cfg.ini.
    EXPECT_EQ(query("SELECT CONCAT_WS('|', name, server_name, team_event, active, practice_duration, quali_duration, "
                    "race_duration, race_duration_type, race_wait_time, race_extra_laps, reverse_grid_positions) "
                    "FROM `event`"),
              "Test Event|Velmora Test Server|0|1|20|15|12|1|60|1|-1");
    // elapsed_ms 1500 and duration 30 come from the packet; the grips stay -1, and http_port is
    // the configured leaderboard port.
    EXPECT_EQ(query("SELECT CONCAT_WS('|', event_id, type, name, track_time, duration_min, elapsed_ms, laps, weather, "
                    "air_temp, road_temp, start_grip, current_grip, is_finished, http_port) FROM `session`"),
              eventId() + "|1|Qualify|0|30|1500|0|3_clear|21|29|-1|-1|0|30123");

    ASSERT_TRUE(state.currentSession);
    EXPECT_EQ(state.leaderBoard.session().sessionId, state.currentSession->session_id);
    EXPECT_FALSE(state.leaderBoard.session().isRace);
    EXPECT_FALSE(state.leaderBoard.session().isTeamEvent);
    EXPECT_EQ(state.leaderBoard.session().elapsedMs, 1500);
    EXPECT_EQ(state.leaderBoard.session().sessionTimeMin, 30);
    EXPECT_EQ(state.leaderBoard.session().trackLength, 1600) << "race gaps before any lap time need it";
    EXPECT_EQ(state.userStates.size(), 8u) << "slots sized to MAX_CLIENTS";

    EXPECT_FALSE(state.trackMap.sideLanes.empty());
    EXPECT_TRUE(state.trackMap.pitBoundary.hasEntry());
    // Cache file names join track and layout with underscores, so the empty layout leaves a
    // trailing underscore, as in map_square_.svg.
    EXPECT_TRUE(fs::exists(cache() / "tracks/pit_boundary_square_.pb"));
    EXPECT_TRUE(fs::exists(cache() / "live-track-maps/map_square_.svg"));
    EXPECT_EQ(TestSupport::readFile(cache() / "tracks/preview_square_.png"), "outline");
}

// The web server reads the cache through the cache folder's group (setgid):
// whatever the writer puts there at a session start and a join is readable by
// that group, also when the race server's content is its owner's alone and
// the writer runs with a strict umask.
TEST_F(SessionLifecycleTest, EveryFileTheWriterPutsIntoTheCacheIsReadableThroughTheGroup)
{
    // The source images are made owner-only, so any group read bit in the cache must come from the
    // writer, not from a copied mode.
    const fs::path outline = dir.write("server/content/tracks/square/ui/outline.png", "outline");
    for (const fs::path& image : {outline, game() / "content/cars" / CAR / "ui/badge.png"}) {
        fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write);
    }
    fs::create_directory(cache());
    // Owner rwx, group r-x and setgid: files created inside inherit the folder's group.
    fs::permissions(cache(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::set_gid);
    {
        // Umask 077 would strip every group bit from new files; the scope restores the old umask
        // before the checks.
        const TestSupport::ScopedUmask umask(077);
        // The session start writes the track files; the join adds the car's badge.
        startWithDriver(0, ANNA, U"Anna");
    }

    std::set<std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(cache())) {
        const std::string name = fs::relative(entry.path(), cache()).string();
        const fs::perms mode = entry.status().permissions();
        if (entry.is_directory()) {
            // For folders only the group bits and setgid are compared ("2050" is setgid plus group
            // r-x), so owner and other bits may be anything.
            const fs::perms groupEnters = fs::perms::group_read | fs::perms::group_exec | fs::perms::set_gid;
            EXPECT_EQ(TestSupport::octalMode(mode & groupEnters), "2050") << name;
            continue;
        }
        files.insert(name);
        // Files must be exactly 0640: owner read-write, group read, nothing for others.
        EXPECT_EQ(TestSupport::octalMode(mode), "0640") << name;
    }
    // The set must match exactly, so any extra file the writer puts into the cache also fails the
    // test.
    EXPECT_EQ(files, (std::set<std::string>{"cars/badge_velmora_gt.png", "live-track-maps/map_square_.svg",
                                            "tracks/pit_boundary_square_.pb", "tracks/preview_square_.png"}));
}

// A restarted writer finds the stored layout and event instead of creating them again.
TEST_F(SessionLifecycleTest, KnownLayoutAndEventAreReusedByANewWriter)
{
    state.handleNewSessionInfo(connection, sessionPacket(1, "Practice"));
    const std::string event = eventId();

    // A second probe on the same database stands for the writer started again.
    TestSupport::GameStateProbe restarted{settingsFor("Test Event"), AC::ServerConfig{}};
    LogCapture log;
    restarted.handleNewSessionInfo(connection, sessionPacket(3, "Race"));

    EXPECT_EQ(log.count(spdlog::level::info, "Using existing event: " + event + " name: Test Event"), 1u)
        << log.dump();
    EXPECT_EQ(log.countContaining(spdlog::level::info, "Adding a new track"), 0u);
    // No map is generated because the cached live map of the layout already exists.
    EXPECT_EQ(log.countContaining(spdlog::level::info, "Generating map"), 0u) << "the live map is current";
    EXPECT_EQ(count("track_config"), "1");
    EXPECT_EQ(count("event"), "1");
    EXPECT_EQ(count("session"), "2");
    // The race packet (type 3) gives a row of type 2, and the leaderboard switches to race mode.
    EXPECT_EQ(query("SELECT type FROM `session` ORDER BY session_id DESC LIMIT 1"), "2");
    EXPECT_TRUE(restarted.leaderBoard.session().isRace);
}

// A second session on the layout the writer already holds reuses its event and track map without
// reading the layout's files again, yet takes the race settings from server_cfg.ini anew.
TEST_F(SessionLifecycleTest, SessionsOnTheSameLayoutKeepEventAndTrackMapButRefreshRaceSettings)
{
    configure(TEAM_TOML);
    writeEntryList(ENTRY_LIST);
    state.handleNewSessionInfo(connection, sessionPacket(1));
    ASSERT_FALSE(state.trackMap.sideLanes.empty());
    // Copied so the pit boundary held after the next session can be compared with this one.
    const auto pitEntry = state.trackMap.pitBoundary.entry;

    // Neither the lanes nor the pit-boundary cache are read again for the same layout.
    fs::remove_all(game() / "content/tracks/square/ai");
    // With the lanes, the pit-boundary cache and a readable entry list all gone, any re-read would
    // show up as empty lanes, a rewritten .pb file or an import log line.
    fs::remove(cache() / "tracks/pit_boundary_square_.pb");
    // TIME=45 and WAIT_TIME=30 must appear as race_duration 45 and race_wait_time 30;
    // race_duration_type turns from 1 to 0 under this config.
    writeServerConfig(8, "[RACE]\nTIME=45\nWAIT_TIME=30\n");
    writeEntryList("broken entry list");
    LogCapture log;
    state.handleNewSessionInfo(connection, sessionPacket(3));

    // No "Using existing" line: the event the writer already holds serves without a lookup.
    EXPECT_EQ(log.countContaining(spdlog::level::info, "Using existing"), 0u) << log.dump();
    EXPECT_EQ(log.count(spdlog::level::info, "Processing entry_list.ini file..."), 0u);
    EXPECT_EQ(log.countContaining(spdlog::level::warn, "AI lane"), 0u);
    EXPECT_FALSE(state.trackMap.sideLanes.empty());
    EXPECT_TRUE(state.trackMap.pitBoundary.entry == pitEntry);
    // The boundary in memory is kept, not built again, so the deleted cache file is not written
    // back.
    EXPECT_FALSE(fs::exists(cache() / "tracks/pit_boundary_square_.pb"));
    EXPECT_EQ(count("event"), "1");
    EXPECT_EQ(query("SELECT CONCAT_WS('|', race_duration, race_duration_type, race_wait_time) FROM `event`"),
              "45|0|30");
}

TEST_F(SessionLifecycleTest, ChangingLayoutLooksUpTheEventAndBuildsTheMapAgain)
{
    // A square of side 200 is a shorter lap than the default square, so fewer lane points are
    // expected for it.
    const TestSupport::SquareTrack square{TestSupport::SquareTrackOptions{.side = 200}};
    square.writeInto(game(), TRACK, "short");
    state.handleNewSessionInfo(connection, sessionPacket(1));
    const std::size_t longLap = state.trackMap.sideLanes.size();

    LogCapture log;
    // The track name carries a leading path, yet it still resolves to the square folder, as the
    // file name pit_boundary_square_short.pb shows.
    state.handleNewSessionInfo(connection, sessionPacket(1, "Practice", "csp/3749/../H/square", "short"));

    EXPECT_EQ(log.count(spdlog::level::info, "Adding a new event: Test Event with track config: " + trackConfigId()),
              1u)
        << log.dump();
    // The new layout gets a second event, since an event belongs to one layout.
    EXPECT_EQ(count("event"), "2");
    EXPECT_EQ(query("SELECT config_name FROM `track_config` ORDER BY track_config_id DESC LIMIT 1"), "short");
    EXPECT_LT(state.trackMap.sideLanes.size(), longLap);
    EXPECT_TRUE(fs::exists(cache() / "tracks/pit_boundary_square_short.pb"));
}

// With teams enabled, the first session creates a team event and imports the entry list; a later
// writer with other team flags reuses that event and records the changed flags.
TEST_F(SessionLifecycleTest, TeamEventImportsTheEntryListAndTakesChangedFlags)
{
    configure(TEAM_TOML);
    writeEntryList(ENTRY_LIST);
    LogCapture log;
    state.handleNewSessionInfo(connection, sessionPacket(1));

    EXPECT_EQ(log.count(spdlog::level::info, "Adding a new team event: Test Event with track config: " +
                                                 trackConfigId()),
              1u)
        << log.dump();
    EXPECT_EQ(log.count(spdlog::level::info, "Processing entry_list.ini file..."), 1u);
    // use_number 1 comes from TEAM_TOML; livery_preview stays 0 because TEAM_TOML does not set it.
    EXPECT_EQ(query("SELECT CONCAT_WS('|', team_event, use_number, livery_preview) FROM `event`"), "1|1|0");
    // "7|Red Team" is split into team number 7 and name Red Team; the livery comes from SKIN.
    EXPECT_EQ(query("SELECT CONCAT_WS('|', name, team_no, livery_name) FROM `team`"), "Red Team|7|red");
    // Two GUIDs in one CAR section give two active members.
    EXPECT_EQ(count("team_member", "active = 1"), "2");
    EXPECT_TRUE(state.leaderBoard.session().isTeamEvent);

    // A writer started later with other team settings finds the event and takes them.
    configure("[ac.server.event.team]\nenable = true\nuse.number = false\nlivery.preview.enable = true\n");
    // One GUID only, and no team number in DRIVERNAME, for the import done by the writer started
    // next.
    writeEntryList("[CAR_0]\nMODEL=velmora_gt\nSKIN=red\nDRIVERNAME=Red Team\nGUID=76561198000000001\n");
    TestSupport::GameStateProbe restarted{settingsFor("Test Event"), AC::ServerConfig{}};
    log.clear();
    restarted.handleNewSessionInfo(connection, sessionPacket(1));

    EXPECT_EQ(log.count(spdlog::level::info, "Using existing team event: " + eventId() + " name: Test Event"), 1u)
        << log.dump();
    EXPECT_EQ(log.count(spdlog::level::info, "Use number for this event changed from: true to: false"), 1u);
    EXPECT_EQ(log.count(spdlog::level::info, "Livery preview for this event changed from: false to: true"), 1u);
    EXPECT_EQ(query("SELECT CONCAT_WS('|', use_number, livery_preview) FROM `event`"), "0|1");
    // Of the two members imported before, only the one GUID of the new list is still active.
    EXPECT_EQ(count("team_member", "active = 1"), "1") << "imported again without team numbers";
}

// An entry list the import refuses does not stop the session from being recorded, and the import
// is tried again at each session start until the event has teams.
TEST_F(SessionLifecycleTest, ARefusedEntryListIsImportedAgainAtTheNextSessionWhileTheEventHasNoTeams)
{
    // A pickup server's entry list, as real servers ship it.
    configure("[ac.server.event.team]\nenable = true\n");
    std::string pickup;
    // Three cars with empty DRIVERNAME, TEAM and GUID, with CRLF line ends, as three cars of an
    // entry list without teams.
    for (int n = 0; n < 3; ++n) {
        pickup += "[CAR_" + std::to_string(n) + "]\r\nMODEL=velmora_gt\r\nSKIN=red\r\nSPECTATOR_MODE=0\r\n"
                  "DRIVERNAME=\r\nTEAM=\r\nGUID=\r\nBALLAST=0\r\nRESTRICTOR=0\r\n\r\n";
    }
    writeEntryList(pickup);
    LogCapture log;
    state.handleNewSessionInfo(connection, sessionPacket(1));

    ASSERT_TRUE(state.currentSession) << "the session is recorded without teams";
    const std::string error = "Cannot import the teams of event " + eventId() + " from " +
                              (game() / "cfg/entry_list.ini").string() +
                              " (section CAR_0, key DRIVERNAME): Team name is empty for CAR_0. The import is tried "
                              "again at the next session start while the event has no teams";
    // An empty substring matches every error line, so this asserts that exactly one error is
    // logged in all.
    EXPECT_EQ(log.countContaining(spdlog::level::err, ""), 1u) << log.dump();
    EXPECT_EQ(log.count(spdlog::level::err, error), 1u) << log.dump();
    EXPECT_EQ(count("team"), "0");
    EXPECT_EQ(count("session"), "1");

    // Same layout, list still refused: tried again, one error again.
    log.clear();
    // Same layout, another session: the import runs again because the event still has no teams.
    state.handleNewSessionInfo(connection, sessionPacket(2));
    EXPECT_EQ(log.count(spdlog::level::err, error), 1u) << log.dump();
    EXPECT_EQ(count("session"), "2");

    // Fixed list: imported at the next session start, then left alone.
    writeEntryList(ENTRY_LIST);
    log.clear();
    state.handleNewSessionInfo(connection, sessionPacket(3));
    EXPECT_EQ(log.count(spdlog::level::info, "Processing entry_list.ini file..."), 1u) << log.dump();
    EXPECT_EQ(log.countContaining(spdlog::level::err, ""), 0u);
    // The configure above leaves use.number out, so numbers are off and "7|Red Team" stays whole
    // as the name.
    EXPECT_EQ(query("SELECT name FROM `team`"), "7|Red Team") << "without team numbers DRIVERNAME is the name";

    log.clear();
    // With the event's teams now stored, the list is not even validated again.
    state.handleNewSessionInfo(connection, sessionPacket(1));
    EXPECT_EQ(log.count(spdlog::level::info, "Validating entry_list.ini file..."), 0u) << log.dump();
    EXPECT_EQ(count("session"), "4");
}

// The team flag is part of what identifies an event: the same name and layout with teams on gives
// another event row.
TEST_F(SessionLifecycleTest, NonTeamEventAndTeamEventAreDifferentEvents)
{
    state.handleNewSessionInfo(connection, sessionPacket(1));
    configure(TEAM_TOML);
    writeEntryList(ENTRY_LIST);
    TestSupport::GameStateProbe restarted{settingsFor("Test Event"), AC::ServerConfig{}};
    restarted.handleNewSessionInfo(connection, sessionPacket(1));
    // Ordered by id, the first event is the non-team one (0) and the second the team event (1).
    EXPECT_EQ(query("SELECT GROUP_CONCAT(team_event ORDER BY event_id) FROM `event`"), "0,1");
}

// A new-session packet while a session is held, with no end packet, finishes the old row and opens
// a new stint for every driver in the new session.
TEST_F(SessionLifecycleTest, NewSessionWithoutEndPacketFinishesTheOldOneAndCarriesDriversOver)
{
    startWithDriver(2, ANNA, U"Anna");
    ASSERT_TRUE(state.currentSession);
    const std::int64_t firstSession = state.currentSession->session_id;
    const std::int64_t firstStint = state.userStates[2].stint.session_stint_id;
    // The tyre is set by hand to check that the new lap record and leaderboard row keep it.
    state.userStates[2].tyre = "SM";

    LogCapture log;
    state.handleNewSessionInfo(connection, sessionPacket(3, "Race"));

    EXPECT_EQ(log.count(spdlog::level::warn, "Qualify Session finished without end packet"), 1u) << log.dump();
    EXPECT_EQ(log.count(spdlog::level::info, "Anna (" + std::to_string(ANNA) +
                                                 ") didn't receive chequred flag for session: " +
                                                 std::to_string(firstSession)),
              1u);
    EXPECT_EQ(query("SELECT is_finished FROM `session` WHERE session_id = " + std::to_string(firstSession)), "1");
    // The old stint gets a finish time later than its start, not a zero-length stint.
    EXPECT_EQ(query("SELECT finished_at > started_at FROM `session_stint` WHERE session_stint_id = " +
                    std::to_string(firstStint)),
              "1");

    const auto& slot = state.userStates[2];
    // The slot now holds a new stint in the new session, and its lap record points to that stint.
    EXPECT_NE(slot.stint.session_stint_id, firstStint);
    EXPECT_EQ(slot.stint.session_id, state.currentSession->session_id);
    EXPECT_EQ(slot.lap.stint_id, slot.stint.session_stint_id);
    EXPECT_EQ(slot.lap.tyre, "SM");
    // The newest stint row belongs to the same user, car slot 2 and the new session.
    EXPECT_EQ(query("SELECT CONCAT_WS('|', user_id, game_car_id, session_id) FROM `session_stint` "
                    "ORDER BY session_stint_id DESC LIMIT 1"),
              std::to_string(slot.user.user_id) + "|2|" + std::to_string(state.currentSession->session_id));

    const std::vector<LB::LeaderBoardEntry> rows = state.leaderBoard.rows();
    ASSERT_EQ(rows.size(), 1u);
    const auto& row = rows[0];
    EXPECT_EQ(row.connectionStatus, LB::CONNECTION_STATUS::CONNECTED);
    EXPECT_EQ(row.trackStatus, LB::TRACK_STATUS::ON_TRACK) << "race rows start on the track";
    EXPECT_EQ(row.carState.tyre, "SM");
}

// A failing new session start must not leave the old session held: it is finished first, so
// nothing of the new session can land under it.
TEST_F(SessionLifecycleTest, ANewSessionThatFailsToStartEndsTheOldOne)
{
    startWithDriver(2, ANNA, U"Anna");
    ASSERT_TRUE(state.currentSession);
    const std::int64_t firstSession = state.currentSession->session_id;
    // Reading server_cfg.ini again is one of the steps that can fail.
    std::filesystem::remove(game() / "cfg" / "server_cfg.ini");

    EXPECT_THROW(state.handleNewSessionInfo(connection, sessionPacket(3, "Race")), std::runtime_error);

    // Nothing of the new session may be stored under the old one.
    EXPECT_FALSE(state.currentSession);
    EXPECT_EQ(query("SELECT is_finished FROM `session` WHERE session_id = " + std::to_string(firstSession)), "1");
    EXPECT_EQ(count("session_stint", "finished_at > started_at"), "1");
}

// clearSessionState drops the session but keeps the drivers in their slots, so the next session
// start opens stints for them without any warning about an old session.
TEST_F(SessionLifecycleTest, ClearingTheSessionKeepsDriversForTheNextSession)
{
    startWithDriver(5, BORIS, U"Boris");
    state.clearSessionState(connection, Util::currentSqlTimestamp());
    EXPECT_FALSE(state.currentSession);
    EXPECT_EQ(state.userStates[5].user.steam64_id, BORIS);

    LogCapture log;
    state.handleNewSessionInfo(connection, sessionPacket(1, "Practice"));
    EXPECT_EQ(log.countContaining(spdlog::level::warn, "finished without end packet"), 0u) << log.dump();
    // previousUserId 0 shows no earlier session's user is carried in the slot.
    EXPECT_EQ(state.userStates[5].previousUserId, 0);
    EXPECT_EQ(query("SELECT game_car_id FROM `session_stint` WHERE session_id = " +
                    std::to_string(state.currentSession->session_id)),
              "5");
    // The driver, kept in slot 5, shows as connected on the new leaderboard.
    EXPECT_EQ(rowStatus(5), LB::CONNECTION_STATUS::CONNECTED);
}

// The 50-character limit counts UTF-8 characters, not bytes.
TEST_F(SessionLifecycleTest, SessionNamesAreCutAtFiftyCharactersWhateverTheirBytes)
{
    struct Case {
        std::string name;
        std::string stored;
        std::size_t characters; // the length the warning gives; none for a name that fits
        std::size_t warnings;
    };
    const std::string fifty(50, 'a');
    const std::string e = "\xc3\xa9";
    const std::string flag = "\xf0\x9f\x8f\x81"; // four bytes
    // 49 'a' plus one two-byte é is 51 bytes but 50 characters, so it fits; 51 four-byte flags
    // (204 bytes) are cut to 50 flags (200 bytes), and 127 é (254 bytes) to 50 é (100 bytes).
    const Case cases[] = {
        {fifty, fifty, 50, 0},
        {fifty + "b", fifty, 51, 1},
        {std::string(49, 'a') + e, std::string(49, 'a') + e, 50, 0},
        {repeated(e, 127), repeated(e, 50), 127, 1}, // 254 bytes: as long as a packet carries
        {repeated(flag, 51), repeated(flag, 50), 51, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.characters);
        LogCapture log;
        state.handleNewSessionInfo(connection, sessionPacket(1, c.name));
        EXPECT_EQ(state.currentSession->name, c.stored);
        EXPECT_EQ(query("SELECT name FROM `session` ORDER BY session_id DESC LIMIT 1"), c.stored);
        // The warning gives the full character count before cutting, e.g. 127 for the é name.
        EXPECT_EQ(log.count(spdlog::level::warn, "Session name's character length " + std::to_string(c.characters) +
                                                     " is greater than allowed 50 character. First 50 character "
                                                     "will be used."),
                  c.warnings);
        // No other session-name warning may appear besides the one counted above.
        EXPECT_EQ(log.countContaining(spdlog::level::warn, "Session name's"), c.warnings) << log.dump();
    }
}

// Weather names keep everything before their first "_key=value" part; a name with no '=' part, or
// an empty one, is stored as is.
TEST_F(SessionLifecycleTest, WeatherLosesItsSuffixes)
{
    const std::pair<std::string, std::string> cases[] = {
        {"3_clear_time=0_type=1", "3_clear"},
        {"4_mid_clear_type=2_time=5", "4_mid_clear"},
        {"7_heavy_fog_start=1", "7_heavy_fog"},
        {"1_heavy_clouds", "1_heavy_clouds"},
        {"", ""},
    };
    std::uint8_t index = 0;
    for (const auto& [weather, stored] : cases) {
        auto packet = sessionPacket(1);
        packet.weather = weather;
        packet.sessionIndex = index++; // each a session of its own
        state.handleNewSessionInfo(connection, packet);
        EXPECT_EQ(state.currentSession->weather, stored) << weather;
    }
}

// Types 0, 4 and 255 are not sessions: each packet is dropped after a debug line, before any row,
// track map or cache folder is made.
TEST_F(SessionLifecycleTest, UnknownSessionTypesAreIgnoredBeforeAnythingChanges)
{
    for (std::uint8_t type : {0, 4, 255}) {
        LogCapture log;
        EXPECT_NO_THROW(state.handleNewSessionInfo(connection, sessionPacket(type)));
        EXPECT_EQ(log.countContaining(spdlog::level::debug, "unknown session type"), 1u) << log.dump();
    }
    EXPECT_FALSE(state.currentTrackConfig);
    EXPECT_FALSE(state.currentSession);
    EXPECT_EQ(count("track_config"), "0");
    EXPECT_EQ(count("session"), "0");
    // Not even the cache folder is created.
    EXPECT_FALSE(fs::exists(cache()));
}

// Without a configured event name the server's name is used, and the warning is logged once across
// two session starts.
TEST_F(SessionLifecycleTest, EventNameFallsBackToTheServerName)
{
    TestSupport::GameStateProbe unnamed{settingsFor(""), AC::ServerConfig{}};
    LogCapture log;
    unnamed.handleNewSessionInfo(connection, sessionPacket(1));
    unnamed.handleNewSessionInfo(connection, sessionPacket(2));
    EXPECT_EQ(log.count(spdlog::level::warn, "Event name not set in config, using AC server name as event name"), 1u)
        << log.dump();
    EXPECT_EQ(unnamed.eventName, "Velmora Test Server");
    EXPECT_EQ(query("SELECT name FROM `event`"), "Velmora Test Server");
}

// A layout without AI lanes still gets its session, with an empty map and no pit boundary, and a
// warning given once for that layout.
TEST_F(SessionLifecycleTest, LayoutWithoutAiLanesGivesAnEmptyTrackMap)
{
    fs::remove_all(game() / "content/tracks/square/ai");
    LogCapture log;
    state.handleNewSessionInfo(connection, sessionPacket(1));
    EXPECT_EQ(log.count(spdlog::level::warn,
                        "Track (square, ) has no AI lane files: on-track and pit-lane detection will not work"),
              1u)
        << log.dump();
    EXPECT_TRUE(state.trackMap.sideLanes.empty());
    EXPECT_FALSE(state.trackMap.pitBoundary.hasEntry());
    EXPECT_TRUE(state.currentSession);
    // Every line logged by the first session, at any level; it must be more than zero.
    const std::size_t firstSessionWarnings = log.lines().size();

    // Said once per layout: the next session on it warns about nothing.
    // (Sessions of their own, a moment apart: other indexes.)
    state.handleSessionEnd(connection, AC::UDP::SessionEnd{});
    log.clear();
    auto next = sessionPacket(2);
    next.sessionIndex = 1;
    state.handleNewSessionInfo(connection, next);
    ASSERT_TRUE(state.currentSession);
    // An empty substring matches every warning, so the second session on the layout logs none.
    EXPECT_EQ(log.countContaining(spdlog::level::warn, ""), 0u) << log.dump();
    EXPECT_GT(firstSessionWarnings, 0u);

    // Once the lanes are there, the next session on the layout builds the map.
    TestSupport::SquareTrack().writeInto(game(), TRACK, "");
    next = sessionPacket(1);
    next.sessionIndex = 2;
    state.handleNewSessionInfo(connection, next);
    EXPECT_FALSE(state.trackMap.sideLanes.empty());
    EXPECT_TRUE(state.trackMap.pitBoundary.hasEntry());
    EXPECT_TRUE(fs::exists(cache() / "live-track-maps/map_square_.svg"));
}

// Across a rotation of two layouts, each layout's map is generated and its warnings given at its
// first session only.
TEST_F(SessionLifecycleTest, ALayoutIsPreparedOnceWhileTheServerGoesRoundSeveralLayouts)
{
    // A layout without a pit-lane surface and without sections: it warns
    // about both at its first session only.
    TestSupport::SquareTrackOptions plain;
    plain.writeSurfacesIni = false;
    plain.writeSectionsIni = false;
    TestSupport::SquareTrack(plain).writeInto(game(), TRACK, "plain");
    LogCapture log;
    // Default, plain, default, plain, default: the 3rd to 5th sessions come back to layouts
    // already prepared.
    const auto rotation = {"", "plain", "", "plain", ""};
    std::vector<std::size_t> warnings;
    std::vector<std::size_t> mapsGenerated;
    std::uint8_t index = 0;
    for (const char* layout : rotation) {
        log.clear();
        auto packet = sessionPacket(1, "Practice", TRACK, layout);
        packet.sessionIndex = index++; // each a session of its own, though a moment apart
        state.handleNewSessionInfo(connection, packet);
        ASSERT_TRUE(state.currentSession);
        EXPECT_FALSE(state.trackMap.sideLanes.empty()) << layout;
        // Only the default layout has a pit boundary; plain is written without the surfaces file
        // that gives one.
        EXPECT_EQ(state.trackMap.pitBoundary.hasEntry(), std::string(layout).empty()) << layout;
        state.handleSessionEnd(connection, AC::UDP::SessionEnd{});
        warnings.push_back(log.countContaining(spdlog::level::warn, ""));
        mapsGenerated.push_back(log.countContaining(spdlog::level::info, "Generating map for track"));
        // Size 2 means the first session on plain has just run, the one that must give both
        // warnings.
        if (warnings.size() == 2) {
            for (const std::string expected :
                 {"No valid pit boundary found for track (square,plain). Pitlane entry and exit detection will not "
                  "work.",
                  "sections.ini file missing for track: square(plain) at: "}) {
                EXPECT_EQ(log.countContaining(spdlog::level::warn, expected), 1u) << log.dump();
            }
        }
    }
    // One map per layout, at its first session: 1 for default, 1 for plain, 0 after.
    EXPECT_EQ(mapsGenerated, (std::vector<std::size_t>{1, 1, 0, 0, 0}));
    EXPECT_EQ(warnings[2] + warnings[3] + warnings[4], 0u) << "later sessions on a layout warn about nothing";
    EXPECT_TRUE(fs::exists(cache() / "live-track-maps/map_square_plain.svg"));
    // Plain's empty boundary is still cached, as eight zeros followed by the note line.
    EXPECT_EQ(TestSupport::readFile(cache() / "tracks/pit_boundary_square_plain.pb"),
              "0 0 0 0 0 0 0 0 \n" + std::string(Velmora::TrackMap::PIT_BOUNDARY_NOTE) + "\n");
}

// Layout names ".." and "a\\b" are not plain folder names: the writer warns, builds no map and
// writes nothing to the cache, yet still stores the layout row and opens the session.
TEST_F(SessionLifecycleTest, TrackNamesThatAreNoPlainFolderNameTouchNoFiles)
{
    for (const std::string layout : {"..", "a\\b"}) {
        LogCapture log;
        state.handleNewSessionInfo(connection, sessionPacket(1, "Practice", TRACK, layout));
        EXPECT_EQ(log.countContaining(spdlog::level::warn, "is not a plain folder name"), 1u) << log.dump();
        EXPECT_TRUE(state.trackMap.sideLanes.empty());
        EXPECT_TRUE(state.currentSession);
    }
    EXPECT_FALSE(fs::exists(cache() / "live-track-maps"));
    // One layout row per name, two in all.
    EXPECT_EQ(count("track_config"), "2");
}

// A take-over report of the session just ended, with the same index, type, name and start, must
// open nothing; changing any of these, or clearing the session without an end, lets it open a row.
TEST_F(SessionLifecycleTest, SessionInfoForTheSessionThatHasJustEndedOpensNothing)
{
    struct Case {
        const char* label;
        bool endSeen;
        std::uint8_t index;
        std::uint8_t type;
        std::string name;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"the session that has just ended", true, 0, 2, "Qualify", false},
        {"another session index", true, 1, 2, "Qualify", true},
        {"another session type", true, 0, 3, "Qualify", true},
        {"another session name", true, 0, 2, "Qualify 2", true},
        {"no end seen", false, 0, 2, "Qualify", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh writer per case, so no case inherits another's held or ended session.
        TestSupport::GameStateProbe writer{settingsFor("Test Event"), AC::ServerConfig{}};
        writer.handleNewSessionInfo(connection, sessionPacket(2, "Qualify"));
        const std::int64_t qualifying = writer.currentSession->session_id;
        if (c.endSeen) {
            writer.handleSessionEnd(connection, AC::UDP::SessionEnd{});
        } else {
            // Clearing forgets the session without recording an end, so the writer no longer knows
            // it has just ended.
            writer.clearSessionState(connection, Util::currentSqlTimestamp());
        }
        const std::string rowsBefore = count("session");
        auto packet = sessionPacket(c.type, c.name);
        packet.sessionIndex = c.index;
        // The reply carries the qualifying's own start, so only index, type, name and the end seen
        // tell the cases apart.
        const Report reply = reportOf(packet, qualifying); // started when the qualifying did

        LogCapture log;
        EXPECT_EQ(takeOver(writer, reply), c.opens);
        EXPECT_EQ(writer.currentSession.has_value(), c.opens);
        // The warning appears exactly when a row is opened.
        EXPECT_EQ(log.count(spdlog::level::warn, "Session update is coming but session does not exists. Creating it..."),
                  c.opens ? 1u : 0u)
            << log.dump();
        if (!c.opens) {
            EXPECT_EQ(count("session"), rowsBefore);
            // The next session's start forgets the ended one.
            writer.handleNewSessionInfo(connection, sessionPacket(1, "Practice"));
            // After the next new-session packet the writer holds a session again; the ended one no
            // longer blocks anything.
            EXPECT_EQ(writer.known.state, AC::TakeOver::Known::HELD);
        }
    }
}

// A restarted writer whose first report matches the stored unfinished session continues that row:
// the port is updated and the old stint ends at its last lap.
TEST_F(SessionLifecycleTest, ATakeOverContinuesTheUnfinishedRowOfTheRunningSession)
{
    startWithDriver(2, ANNA, U"Anna");
    state.handleLapCompleted(connection, lapOf(2, 91000));
    state.handleLapCompleted(connection, lapOf(2, 90000));
    const std::string session = std::to_string(state.currentSession->session_id);
    const std::string oldStint = std::to_string(state.userStates[2].stint.session_stint_id);

    // The writer is killed here; the next one takes the session over.
    TestSupport::GameStateProbe restarted{settingsFor("Test Event", LEADERBOARD_PORT + 1), AC::ServerConfig{}};
    LogCapture log;
    ASSERT_TRUE(takeOver(restarted, reportOf(sessionPacket(2, "Qualify"), std::stoll(session))));
    EXPECT_EQ(std::to_string(restarted.currentSession->session_id), session);
    EXPECT_EQ(count("session"), "1");
    EXPECT_EQ(log.count(spdlog::level::info, "Continuing the unfinished Qualifying session " + session +
                                                 " of event: " + eventId()),
              1u)
        << log.dump();
    EXPECT_EQ(query("SELECT CONCAT_WS('|', is_finished, http_port) FROM `session` WHERE session_id = " + session),
              "0|" + std::to_string(LEADERBOARD_PORT + 1));
    // The old stint ends with its last lap; it did not take the chequered flag.
    EXPECT_EQ(query("SELECT CONCAT_WS('|', is_finished, finished_at = (SELECT MAX(finished_at) FROM `stint_lap` "
                    "WHERE stint_id = " +
                    oldStint + ")) FROM `session_stint` WHERE session_stint_id = " + oldStint),
              "0|1");

    // The driver, found again, drives on in a new stint of the same session.
    restarted.handleCarInfo(connection, carInfoPacket(2, true, ANNA, U"Anna"));
    // One lap in the new stint: the stints hold 2 and 1 laps, both in the same session.
    restarted.handleLapCompleted(connection, lapOf(2, 89000));
    EXPECT_EQ(count("session_stint", "session_id = " + session), "2");
    EXPECT_EQ(query("SELECT GROUP_CONCAT(laps ORDER BY session_stint_id) FROM `session_stint`"), "2,1");
}

// A take-over or late new-session packet continues the newest row only when name, type and start
// match it; otherwise it opens a new row and finishes the stored one.
TEST_F(SessionLifecycleTest, ATakeOverOpensANewRowUnlessTheLatestOneIsTheRunningSession)
{
    struct Case {
        const char* label;
        AC::UDP::Session reply;
        bool takeOver;
        bool continues;
    };
    auto farOff = sessionPacket(2, "Qualify");
    farOff.elapsedMs = 2 * 60 * 1000; // a start two minutes before the stored one
    auto restarted8s = sessionPacket(2, "Qualify");
    // The stored packet had elapsedMs 1500; 1500 − 8000 = −6500 ms puts this start 6.5 s after the
    // report, 8 s after the stored start.
    restarted8s.elapsedMs = 1500 - 8000; // an admin restart 8 s after the stored start
    const std::vector<Case> cases = {
        {"another name", sessionPacket(2, "Qualify 2"), true, false},
        {"another type", sessionPacket(3, "Qualify"), true, false},
        {"start time two minutes off", farOff, true, false},
        {"started anew 8 s later", restarted8s, true, false},
        {"the running session", sessionPacket(2, "Qualify"), true, true},
        // Decided as any session datagram: a late announcement of the stored
        // session is that session.
        {"a new-session packet of the running session", sessionPacket(2, "Qualify"), false, true},
        {"a new-session packet of another session", sessionPacket(2, "Qualify 2"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TestSupport::GameStateProbe first{settingsFor("Test Event"), AC::ServerConfig{}};
        first.handleNewSessionInfo(connection, sessionPacket(2, "Qualify"));
        const std::int64_t running = first.currentSession->session_id;

        TestSupport::GameStateProbe restarted{settingsFor("Test Event"), AC::ServerConfig{}};
        // The running session's reports give its start, however long the test took.
        const Report reply = c.continues ? reportOf(c.reply, running) : Report{c.reply, Util::currentSqlTimestamp()};
        if (c.takeOver) {
            ASSERT_TRUE(takeOver(restarted, reply));
        } else {
            // The late-announcement cases go through the new-session path with the same timestamp.
            restarted.handleNewSessionInfo(connection, reply.packet, reply.at);
        }
        ASSERT_TRUE(restarted.currentSession);
        if (c.continues) {
            EXPECT_EQ(restarted.currentSession->session_id, running);
        } else {
            EXPECT_GT(restarted.currentSession->session_id, running);
            // Opening another row finishes the stored one.
            EXPECT_EQ(count("session", "session_id = " + std::to_string(running) + " AND is_finished = 1"), "1");
        }
        // Closes every row so the next case's first writer starts from finished sessions only.
        database.execute("UPDATE `session` SET is_finished = 1");
    }
}
