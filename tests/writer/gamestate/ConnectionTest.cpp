/*
 * Tests how the game state follows drivers through a session: new connections, the loaded packet,
 * closed connections, the race server's car-info replies and what happens between sessions. Every
 * test starts inside a session opened by the fixture's constructor. The checks read the user, car,
 * session_stint, session_feed and session tables through query and count, and look at the slot in
 * userStates, its leaderboard row, pending feeds, requests sent to the race server and captured
 * log lines. Several tests build a second GameStateProbe so that a changed configuration or entry
 * list is read when its session starts.
 */
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ac/udp/SessionEnd.hpp"
#include "model/SessionFeed.hpp"
#include "support/LogCapture.hpp"
#include "support/LifecycleFixture.hpp"

using namespace Velmora;
using LB::CONNECTION_STATUS;
using Model::SessionFeed;
using TestSupport::LogCapture;
namespace fs = std::filesystem;

namespace {

class ConnectionTest : public TestSupport::LifecycleFixture {
protected:
    // Every test has a running session from the start; tests that need none call
    // clearSessionState.
    ConnectionTest() { state.handleNewSessionInfo(connection, sessionPacket(2)); }

    std::string userId(std::int64_t steamId)
    {
        return query("SELECT user_id FROM `user` WHERE steam64_id = " + std::to_string(steamId));
    }
    // The feed types in insertion order, for example "2,3" for a driver who loaded and then
    // disconnected.
    std::string feedTypes() { return query("SELECT GROUP_CONCAT(type ORDER BY session_feed_id) FROM `session_feed`"); }
    std::string stintsOfCar(int carId) { return count("session_stint", "game_car_id = " + std::to_string(carId)); }

    void closeConnection(std::uint8_t carId) { state.handleConnectionClosed(connection, closedPacket(carId)); }

    // A default entry when the slot has no row, so the tests can read fields without checking for
    // one.
    LB::LeaderBoardEntry rowOf(std::uint8_t carId)
    {
        return state.leaderBoard.row(state.userStates.at(carId).leaderBoardId()).value_or(LB::LeaderBoardEntry{});
    }

    // Sends n car-info replies; by default they are for car 7, not connected.
    void replies(int n, std::uint8_t carId = 7, bool connected = false)
    {
        for (int i = 0; i < n; ++i) {
            state.handleCarInfo(connection, carInfoPacket(carId, connected));
        }
    }

    // Turns team events on when given to configure.
    static constexpr const char* TEAM_TOML = "[ac.server.event.team]\nenable = true\n";
};

} // namespace

TEST_F(ConnectionTest, NewConnectionRecordsDriverCarStintBadgeAndLoadingRow)
{
    LogCapture log;
    state.handleNewConnection(connection, connectionPacket(3, ANNA, U"Anna \u00c5berg"));

    // The literal is split after the escape so that the hex escape does not also take the
    // following "b".
    const std::string anna = "Anna \xc3\x85" "berg";
    EXPECT_EQ(log.count(spdlog::level::info, "Adding new user: " + anna + " with steam-id: " + std::to_string(ANNA)),
              1u)
        << log.dump();
    EXPECT_EQ(log.count(spdlog::level::info, anna + " (" + std::to_string(ANNA) + ") requested to drive car 3"), 1u);
    EXPECT_EQ(query("SELECT CONCAT_WS('|', name, steam64_id) FROM `user`"), anna + "|" + std::to_string(ANNA));
    EXPECT_EQ(query("SELECT CONCAT_WS('|', name, display_name, car_class) FROM `car`"),
              "velmora_gt|Velmora velmora_gt|GT3");
    // The car's badge is copied into the cache under its model name.
    EXPECT_EQ(TestSupport::readFile(cache() / "cars/badge_velmora_gt.png"), "badge of velmora_gt");

    const auto& slot = state.userStates[3];
    EXPECT_EQ(query("SELECT CONCAT_WS('|', session_stint_id, user_id, car_id, session_id, game_car_id, laps, "
                    "is_finished, IFNULL(team_member_id, 'none')) FROM `session_stint`"),
              std::to_string(slot.stint.session_stint_id) + "|" + userId(ANNA) + "|" +
                  std::to_string(slot.car.car_id) + "|" + std::to_string(state.currentSession->session_id) +
                  "|3|0|0|none");
    EXPECT_EQ(slot.lap.stint_id, slot.stint.session_stint_id);
    // The telemetry header carries the layout length, and the buffer holds only the header until
    // the first sample.
    EXPECT_EQ(slot.telemetry.header_value, 1600) << "the layout's length";
    EXPECT_EQ(slot.telemetry.telemetry.size(), Model::LapTelemetry::HEADER_SIZE);
    EXPECT_EQ(slot.stintBestLapTime, -1);

    const auto row = rowOf(3);
    EXPECT_EQ(row.connectionStatus, CONNECTION_STATUS::LOADING);
    EXPECT_EQ(row.trackStatus, LB::TRACK_STATUS::PIT_LANE);
}

TEST_F(ConnectionTest, ACarIdBeyondTheSlotsGrowsTheTable)
{
    ASSERT_EQ(state.userStates.size(), 8u);
    state.handleNewConnection(connection, connectionPacket(20, ANNA, U"Anna"));
    // The table grows past 21 slots, the fewest that would hold car id 20, and the slot takes the
    // driver and a stint.
    EXPECT_EQ(state.userStates.size(), 28u);
    EXPECT_EQ(state.userStates[20].user.steam64_id, ANNA);
    EXPECT_EQ(stintsOfCar(20), "1");
}

TEST_F(ConnectionTest, AKnownDriverUnderANewNameIsRenamedOnlyWhenConfigured)
{
    struct Case {
        const char* toml;
        const char* name;
        const char* prevName;
    };
    const Case cases[] = {
        {"", "Boris", ""},
        {"[ac.server]\nupdate.driver.name = true\n", "Boris the Fast", "Boris"},
    };
    for (const Case& c : cases) {
        // Emptying the user table each round makes the first connection add Boris anew. The
        // configuration is applied only after that, so it governs only the second connection under
        // the new name.
        database.execute("DELETE FROM `user`");
        state.handleNewConnection(connection, connectionPacket(1, BORIS, U"Boris"));
        configure(c.toml);
        state.handleNewConnection(connection, connectionPacket(1, BORIS, U"Boris the Fast"));
        EXPECT_EQ(query("SELECT CONCAT_WS('|', COUNT(*), MAX(name), MAX(IFNULL(prev_name, ''))) FROM `user`"),
                  std::string("1|") + c.name + "|" + c.prevName)
            << c.toml;
        EXPECT_EQ(state.userStates[1].user.name, c.name);
    }
}

TEST_F(ConnectionTest, ReconnectingKeepsTheRowsLapsButClearsTheRunningLap)
{
    state.handleNewConnection(connection, connectionPacket(2, ANNA, U"Anna"));
    // Makes the row look like a driver who left after four laps with a lap in progress.
    state.leaderBoard.update(state.leaderBoard.rows().at(0).id, [](LB::LeaderBoardEntry& row) {
        row.connectionStatus = CONNECTION_STATUS::DISCONNECTED;
        row.laps = 4;
        row.bestLap = {91000, 30000, 31000, 30000};
        row.finished = true;
        row.currentLap = {0, 29000, 0, 0};
        row.lastLapTime = 92000;
        row.lapFlag = 3;
        row.lapJustCompleted = true;
        row.carState.speed = 120;
        row.carState.tyre = "SM";
    });
    state.handleNewConnection(connection, connectionPacket(2, ANNA, U"Anna"));

    const std::vector<LB::LeaderBoardEntry> rows = state.leaderBoard.rows();
    ASSERT_EQ(rows.size(), 1u);
    const auto& row = rows[0];
    EXPECT_EQ(row.connectionStatus, CONNECTION_STATUS::LOADING);
    EXPECT_EQ(row.laps, 4);
    EXPECT_EQ(row.bestLap.time, 91000);
    EXPECT_TRUE(row.finished);
    // Everything about the running lap and the live car state is cleared, while the laps, best lap
    // and finished flag stay.
    EXPECT_EQ(row.currentLap, LB::LapTimes{});
    EXPECT_EQ(row.lastLapTime, 0);
    EXPECT_EQ(row.lapFlag, 0);
    EXPECT_FALSE(row.lapJustCompleted);
    EXPECT_EQ(row.carState.speed, 0);
    EXPECT_EQ(row.carState.tyre, "");
    EXPECT_EQ(stintsOfCar(2), "2") << "every connection is a new stint";
}

TEST_F(ConnectionTest, LoadingMarksTheRowConnectedWithAFeedEntry)
{
    state.handleNewConnection(connection, connectionPacket(4, ANNA, U"Anna"));
    // A nonzero mark that loading must reset to -1.
    state.userStates[4].carInfoPollMark = 12;
    LogCapture log;
    // Taken before the handler, so the pit timer can be shown to start at loading.
    const auto before = Util::currentSqlTimestamp().time_since_epoch().count();
    state.handleClientLoaded(connection, loadedPacket(4), requests);

    EXPECT_EQ(log.count(spdlog::level::info, "Anna (" + std::to_string(ANNA) + ") loaded successfully to drive car 4"),
              1u)
        << log.dump();
    EXPECT_EQ(rowStatus(4), CONNECTION_STATUS::CONNECTED);
    const auto& slot = state.userStates[4];
    EXPECT_EQ(slot.carInfoPollMark, -1);
    EXPECT_GE(slot.pitTimerStart, before);
    EXPECT_EQ(feedTypes(), "2");
    EXPECT_EQ(query("SELECT detail FROM `session_feed`"),
              SessionFeed::driverCarDetail(0, slot.user.user_id, slot.car.car_id));
    const std::vector<SessionFeed> pending = state.leaderBoard.takePendingFeeds();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].type, SessionFeed::DRIVER_LOADED);
    // One welcome chat goes to car 4 through the request object passed in.
    ASSERT_EQ(requests.chats.size(), 1u) << "the welcome chat";
    EXPECT_EQ(requests.chats[0].first, 4);
}

// The UDP and log threads call handlers without locking anything: each
// handler must hold the state's lock itself, also while it asks the race
// server for something.
TEST_F(ConnectionTest, HandlersHoldTheStateLockThemselves)
{
    // Records whether the state's mutex was held at the moment each request method was called.
    class LockWitness final : public AC::RaceServerRequests {
    public:
        explicit LockWitness(std::mutex& stateMutex)
            : stateMutex(stateMutex)
        {
        }
        void sendChat(std::uint8_t, std::string) override { heldDuringChat = heldNow(); }
        void requestEveryCarInfo() override { heldDuringCarInfo = heldNow(); }
        std::optional<bool> heldDuringChat;
        std::optional<bool> heldDuringCarInfo;

    private:
        // Asked from another thread: try_lock on a mutex this thread holds is undefined.
        bool heldNow()
        {
            // try_lock succeeds only when nobody holds the mutex, so a failure means a handler
            // held it during the request.
            return std::async(std::launch::async, [this] {
                       if (!stateMutex.try_lock()) {
                           return true;
                       }
                       stateMutex.unlock();
                       return false;
                   }).get();
        }
        std::mutex& stateMutex;
    };

    LockWitness witness(state.stateMutex);
    state.handleNewConnection(connection, connectionPacket(4, ANNA, U"Anna"));
    state.handleClientLoaded(connection, loadedPacket(4), witness);
    state.handleSessionEnd(connection, AC::UDP::SessionEnd{});
    // Another session with none held: taken over, every car slot asked about.
    state.handleSessionInfo(connection, sessionPacket(2, "Practice"), witness);

    EXPECT_EQ(witness.heldDuringChat, std::optional<bool>(true));
    EXPECT_EQ(witness.heldDuringCarInfo, std::optional<bool>(true));
    // Taking the lock here proves every handler released it on return.
    EXPECT_TRUE(state.stateMutex.try_lock()) << "released after the handler";
    state.stateMutex.unlock();
}

TEST_F(ConnectionTest, LoadedOrDisconnectedWithoutAConnectionOnlyWarns)
{
    state.handleNewConnection(connection, connectionPacket(1, ANNA, U"Anna"));
    const std::string stints = count("session_stint");
    LogCapture log;
    // Car 4 never connected and car 200 is beyond the slots; each gets one warning for the loaded
    // packet and one for the disconnect.
    for (std::uint8_t carId : {4, 200}) {
        state.handleClientLoaded(connection, loadedPacket(carId));
        state.markClientDisconnected(connection, carId, true);
        const std::string car = std::to_string(carId);
        EXPECT_EQ(log.count(spdlog::level::warn, "Got client loaded packet without new connection packet for car " + car),
                  1u)
            << log.dump();
        EXPECT_EQ(log.count(spdlog::level::warn, "Got client disconnect packet without connection packet for car: " + car),
                  1u);
    }
    // The driver of car 1 was marked disconnected by the dispatcher before loading.
    state.leaderBoard.update(state.leaderBoard.rows().at(0).id,
                             [](LB::LeaderBoardEntry& row) { row.connectionStatus = CONNECTION_STATUS::DISCONNECTED; });
    state.handleClientLoaded(connection, loadedPacket(1));
    EXPECT_EQ(log.count(spdlog::level::warn, "Got client loaded packet without new connection packet for car 1"), 1u);
    EXPECT_EQ(count("session_feed"), "0");
    EXPECT_EQ(count("session_stint"), stints) << "no stint is stored for a free slot";
}

TEST_F(ConnectionTest, DisconnectFinishesTheStintAndFreesTheSlot)
{
    startWithDriver(6, ANNA, U"Anna");
    auto& slot = state.userStates[6];
    const std::int64_t annaId = slot.user.user_id;
    const std::int64_t stintId = slot.stint.session_stint_id;
    const std::int64_t carId = slot.car.car_id;
    const std::int64_t pitTimer = slot.pitTimerStart;
    // Values set only to see which of them survive the disconnect.
    slot.tyre = "HD";
    slot.minSpeed = 3.0F;
    slot.telemetry.addSample(0.1F, 2, 80.0F, 1.0F, 2.0F);

    LogCapture log;
    closeConnection(6);

    EXPECT_EQ(log.count(spdlog::level::info, "Anna (" + std::to_string(ANNA) + ") disconnected from the car 6"), 1u)
        << log.dump();
    EXPECT_EQ(feedTypes(), "2,3");
    EXPECT_EQ(query("SELECT detail FROM `session_feed` WHERE type = 3"),
              SessionFeed::driverCarDetail(0, annaId, carId));
    EXPECT_EQ(query("SELECT finished_at > started_at FROM `session_stint` WHERE session_stint_id = " +
                    std::to_string(stintId)),
              "1");
    EXPECT_EQ(slot.user.user_id, 0);
    EXPECT_EQ(slot.previousUserId, annaId);
    EXPECT_EQ(slot.stint.session_stint_id, 0);
    EXPECT_EQ(slot.lap.stint_id, 0);
    // minSpeed returns to its start value and the poll mark to -1.
    EXPECT_EQ(slot.minSpeed, 1000000000.0F);
    EXPECT_EQ(slot.carInfoPollMark, -1);
    // The telemetry drops back to the header alone, which keeps the layout length.
    EXPECT_EQ(slot.telemetry.telemetry.size(), Model::LapTelemetry::HEADER_SIZE);
    EXPECT_EQ(slot.telemetry.header_value, 1600);
    // What stays with the car.
    EXPECT_EQ(slot.car.car_id, carId);
    EXPECT_EQ(slot.tyre, "HD");
    EXPECT_EQ(slot.pitTimerStart, pitTimer);
}

TEST_F(ConnectionTest, ANewDriverInATeamCarIsADriverSwapOnlyInTeamEvents)
{
    struct Case {
        bool teamEvent;
        const char* feeds;
    };
    // Feed types per round: loaded, disconnected and then either a swap (type 6) in a team event
    // or another load (type 2) otherwise.
    for (const Case c : {Case{true, "2,3,6"}, Case{false, "2,3,2"}}) {
        // Cleared each round so feedTypes sees only this round's entries.
        database.execute("DELETE FROM `session_feed`");
        configure(c.teamEvent ? TEAM_TOML : "");
        writeEntryList("[CAR_0]\nMODEL=velmora_gt\nSKIN=red\nDRIVERNAME=Red Team\n"
                       "GUID=76561198000000001;76561198000000002\n");
        // A fresh state, so the team setting and the entry list are read when its session starts.
        TestSupport::GameStateProbe fresh{settingsFor(c.teamEvent ? "Team Event" : "Solo Event"),
                                          AC::ServerConfig{}};
        fresh.handleNewSessionInfo(connection, sessionPacket(3));
        fresh.handleNewConnection(connection, connectionPacket(5, ANNA, U"Anna"));
        fresh.handleClientLoaded(connection, loadedPacket(5), requests);
        const std::int64_t annaId = fresh.userStates[5].user.user_id;
        fresh.handleConnectionClosed(connection, closedPacket(5));
        // A marker: a swap keeps it, while a plain load starts the timer again.
        fresh.userStates[5].pitTimerStart = 42;

        fresh.handleNewConnection(connection, connectionPacket(5, BORIS, U"Boris"));
        fresh.handleClientLoaded(connection, loadedPacket(5), requests);

        const auto& slot = fresh.userStates[5];
        EXPECT_EQ(feedTypes(), c.feeds) << "team event: " << c.teamEvent;
        if (c.teamEvent) {
            EXPECT_GT(slot.teamId, 0);
            EXPECT_EQ(query("SELECT detail FROM `session_feed` WHERE type = 6"),
                      SessionFeed::driverSwapDetail(slot.teamId, annaId, slot.user.user_id, slot.car.car_id));
            EXPECT_EQ(slot.pitTimerStart, 42) << "a swap does not restart the pit timer";
            EXPECT_EQ(query("SELECT team_member_id FROM `session_stint` WHERE session_stint_id = " +
                            std::to_string(slot.stint.session_stint_id)),
                      query("SELECT team_member_id FROM `team_member` WHERE user_id = " +
                            std::to_string(slot.user.user_id)));
            // Both drivers share one row because rows are keyed by team in a team event.
            EXPECT_EQ(fresh.leaderBoard.rows().size(), 1u) << "one row per team";
        } else {
            EXPECT_EQ(slot.teamId, 0);
            EXPECT_NE(slot.pitTimerStart, 42);
        }
    }
}

TEST_F(ConnectionTest, ADriverOutsideEveryTeamOfATeamEventIsWarnedAbout)
{
    configure(TEAM_TOML);
    writeEntryList("[CAR_0]\nMODEL=velmora_gt\nSKIN=red\nDRIVERNAME=Red Team\nGUID=76561198000000001\n");
    TestSupport::GameStateProbe teams{settingsFor("Team Event"), AC::ServerConfig{}};
    teams.handleNewSessionInfo(connection, sessionPacket(1));
    LogCapture log;
    // Clara's steam id is not in the entry list's only team.
    teams.handleNewConnection(connection, connectionPacket(0, CLARA, U"Clara"));
    EXPECT_EQ(log.count(spdlog::level::warn, "Clara (" + std::to_string(CLARA) +
                                                 ") is not part of any team in a team event (possible data corruption)"),
              1u)
        << log.dump();
    EXPECT_EQ(teams.userStates[0].teamId, 0);
    EXPECT_EQ(query("SELECT IFNULL(team_member_id, 'none') FROM `session_stint` ORDER BY session_stint_id DESC "
                    "LIMIT 1"),
              "none");

    // Rows of a team event are keyed by team: a free slot (team 0 too) must not
    // take the teamless driver's row for its own and disconnect her.
    teams.handleClientLoaded(connection, loadedPacket(0), requests);
    const std::string stints = count("session_stint");
    // A not-connected reply for free car 1 must leave Clara's row connected, her slot occupied and
    // the stints unchanged.
    teams.handleCarInfo(connection, carInfoPacket(1, false));
    EXPECT_EQ(teams.leaderBoard.getConnectionStatus(teams.userStates[0].leaderBoardId()),
              LB::CONNECTION_STATUS::CONNECTED);
    EXPECT_EQ(teams.userStates[0].user.user_id != 0, true);
    EXPECT_EQ(count("session_stint"), stints);
}

TEST_F(ConnectionTest, CarInfoRepliesReconcileSlotsAndRows)
{
    enum class Before { EMPTY, LOADING, CONNECTED, LEFT };
    struct Case {
        const char* name;
        Before before;
        bool connected;
        CONNECTION_STATUS after;
        bool occupied;
        const char* stints; // of the car, after the reply
        const char* warning;
    };
    // Each case sets up its car as before describes, sends one reply saying whether a driver is
    // connected, and checks the row status, the seated driver, the car's stints, the warning and
    // any disconnect feed.
    const Case cases[] = {
        {"connected, still there", Before::CONNECTED, true, CONNECTION_STATUS::CONNECTED, true, "1", nullptr},
        {"connected, gone", Before::CONNECTED, false, CONNECTION_STATUS::DISCONNECTED, false, "1",
         "Found a zombie car. Marking it disconnected"},
        {"empty, still empty", Before::EMPTY, false, CONNECTION_STATUS::DISCONNECTED, false, "0", nullptr},
        {"empty, a driver", Before::EMPTY, true, CONNECTION_STATUS::CONNECTED, true, "1",
         "Found a connected car without driver connected previously."},
        {"left, a driver again", Before::LEFT, true, CONNECTION_STATUS::CONNECTED, true, "2",
         "Found a connected driver whose status is not loaded."},
        {"loading, now there", Before::LOADING, true, CONNECTION_STATUS::CONNECTED, true, "1",
         "Found a connected driver whose status is not loaded."},
        {"loading, not yet", Before::LOADING, false, CONNECTION_STATUS::LOADING, true, "1", nullptr},
    };
    // Each case uses its own car id, 0 to 6, and steam id ANNA + 10 + carId, so no case sees
    // another's slot or driver.
    std::uint8_t carId = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t steamId = ANNA + 10 + carId;
        if (c.before != Before::EMPTY) {
            state.handleNewConnection(connection, connectionPacket(carId, steamId, U"Driver"));
        }
        if (c.before == Before::CONNECTED || c.before == Before::LEFT) {
            state.handleClientLoaded(connection, loadedPacket(carId), requests);
        }
        if (c.before == Before::LEFT) {
            closeConnection(carId);
        }
        // Counted before the reply, so only a disconnect feed raised by this reply shows in the
        // difference.
        const std::string disconnectFeeds = count("session_feed", "type = 3");

        LogCapture log;
        state.handleCarInfo(connection, carInfoPacket(carId, c.connected, steamId, U"Driver"));

        const auto& slot = state.userStates[carId];
        EXPECT_EQ(rowStatus(carId), c.after);
        EXPECT_EQ(slot.user.steam64_id, c.occupied ? steamId : 0);
        EXPECT_EQ(stintsOfCar(carId), c.stints);
        if (c.warning != nullptr) {
            EXPECT_EQ(log.count(spdlog::level::warn, c.warning), 1u) << log.dump();
        } else {
            EXPECT_EQ(log.countContaining(spdlog::level::warn, ""), 0u) << log.dump();
        }
        const bool zombie = c.before == Before::CONNECTED && !c.connected;
        // Only the zombie case, a connected car now reported gone, adds a disconnect feed.
        EXPECT_EQ(std::stoi(count("session_feed", "type = 3")) - std::stoi(disconnectFeeds), zombie ? 1 : 0);
        if (c.before == Before::LOADING && !c.connected) {
            // A car still loading has its poll mark set to the global counter, from which the drop
            // in the next test is counted.
            EXPECT_EQ(slot.carInfoPollMark, state.globalCarUpdateCounter);
        }
        ++carId;
    }
}

TEST_F(ConnectionTest, ACarStuckLoadingIsDroppedAfterMoreThanEightMinutesOfReplies)
{
    state.handleNewConnection(connection, connectionPacket(1, ANNA, U"Anna"));
    const std::int64_t stintId = state.userStates[1].stint.session_stint_id;
    LogCapture log;
    // The first reply sets the mark. The 159 replies for car 7 and this one bring the count to 160
    // past the mark, and the car is kept.
    state.handleCarInfo(connection, carInfoPacket(1, false)); // sets the mark
    replies(159);
    state.handleCarInfo(connection, carInfoPacket(1, false)); // 160 past the mark
    EXPECT_EQ(rowStatus(1), CONNECTION_STATUS::LOADING);
    EXPECT_EQ(log.countContaining(spdlog::level::warn, "disconnected while loading"), 0u);

    // At 161 past the mark the slot is freed and its stint finished.
    state.handleCarInfo(connection, carInfoPacket(1, false)); // 161 past the mark
    EXPECT_EQ(log.count(spdlog::level::warn, "Seems Anna (" + std::to_string(ANNA) +
                                                 ") disconnected while loading. No update in 8 minutes"),
              1u)
        << log.dump();
    EXPECT_EQ(state.userStates[1].user.user_id, 0);
    // No disconnect feed, because the driver never loaded.
    EXPECT_EQ(count("session_feed"), "0") << "no feed entry for a driver who never loaded";
    EXPECT_EQ(query("SELECT finished_at > started_at FROM `session_stint` WHERE session_stint_id = " +
                    std::to_string(stintId)),
              "1");
    EXPECT_EQ(log.countContaining(spdlog::level::warn, "zombie"), 0u) << "the row went quietly";
}

TEST_F(ConnectionTest, EveryTenthCarInfoReplyRefreshesTheSessionActivity)
{
    // A known old time, so a refresh shows as a later value.
    const auto old = Util::TimePoint{} + std::chrono::hours(24 * 365 * 30);
    state.currentSession->last_activity = old;
    state.currentSession->save(connection);
    LogCapture log;
    // Nine replies leave the activity time alone; the tenth refreshes it and resets the count to
    // 0.
    replies(9);
    EXPECT_EQ(state.currentSession->last_activity, old);
    EXPECT_EQ(log.count(spdlog::level::debug, "Updating session activity"), 0u);

    // A reply for a car beyond the slots still counts toward the ten.
    state.handleCarInfo(connection, carInfoPacket(200, false)); // beyond the slots: still counted
    EXPECT_GT(state.currentSession->last_activity, old);
    EXPECT_EQ(log.count(spdlog::level::debug, "Updating session activity"), 1u);
    EXPECT_EQ(query("SELECT last_activity FROM `session`"),
              Util::formatSqlTimestamp(state.currentSession->last_activity));
    EXPECT_EQ(state.carInfoReplyCount, 0);

    // Between sessions the count goes on without a session to refresh.
    state.clearSessionState(connection, Util::currentSqlTimestamp());
    // Ten more replies without a session must not throw, and the count is reset all the same.
    EXPECT_NO_THROW(replies(10));
    EXPECT_EQ(state.carInfoReplyCount, 0);
}

TEST_F(ConnectionTest, ConnectionsWithABadGuidOrWithoutASessionAreIgnored)
{
    auto badGuid = connectionPacket(1, ANNA, U"Anna");
    // A GUID that is not a number and an empty one are both rejected with an error line.
    badGuid.driverGuid = U"not-a-number";
    auto badInfo = carInfoPacket(2, true, ANNA, U"Anna");
    badInfo.driverGuid = U"";
    LogCapture log;
    EXPECT_NO_THROW(state.handleNewConnection(connection, badGuid));
    EXPECT_NO_THROW(state.handleCarInfo(connection, badInfo));
    EXPECT_EQ(log.count(spdlog::level::err, "Ignoring connection of 'Anna' to car 1: GUID 'not-a-number' is not a "
                                            "Steam id"),
              1u)
        << log.dump();
    EXPECT_EQ(log.count(spdlog::level::err, "Ignoring connection of 'Anna' to car 2: GUID '' is not a Steam id"), 1u);

    // Without a session a connection is dropped, while a car-info reply is kept for later.
    state.clearSessionState(connection, Util::currentSqlTimestamp());
    EXPECT_NO_THROW(state.handleNewConnection(connection, connectionPacket(3, ANNA, U"Anna")));
    EXPECT_NO_THROW(state.handleCarInfo(connection, carInfoPacket(4, true, ANNA, U"Anna")));
    EXPECT_EQ(log.count(spdlog::level::debug, "Ignoring connection to car 3: no session is running"), 1u);
    // A car-info reply waits for the next session instead.
    EXPECT_EQ(log.count(spdlog::level::debug, "Keeping car info for car 4 until a session starts"), 1u);

    EXPECT_EQ(count("user"), "0");
    EXPECT_EQ(count("session_stint"), "0");
    EXPECT_TRUE(state.leaderBoard.rows().empty());
}

TEST_F(ConnectionTest, CarModelsThatAreNoPlainFolderNameGetNoBadge)
{
    LogCapture log;
    // A model name of ".." gets no badge and no cars folder in the cache, yet the stint is still
    // recorded.
    state.handleNewConnection(connection, connectionPacket(1, ANNA, U"Anna", ".."));
    EXPECT_EQ(log.count(spdlog::level::warn, "Car badge not cached: car model '..' is not a plain folder name"), 1u)
        << log.dump();
    EXPECT_FALSE(fs::exists(cache() / "cars"));
    EXPECT_EQ(stintsOfCar(1), "1") << "the driver is still recorded";
}

TEST_F(ConnectionTest, CarInfoRepliesWithoutASessionAreAppliedWhenTheNextSessionStarts)
{
    state.handleNewConnection(connection, connectionPacket(1, ANNA, U"Anna"));
    state.handleClientLoaded(connection, loadedPacket(1), requests);
    state.clearSessionState(connection, Util::currentSqlTimestamp());

    // Between sessions: Boris appears in car 2 and, unseen so far, in car 30
    // (beyond the slots) Clara, who then leaves again; Anna's slot is confirmed.
    state.handleCarInfo(connection, carInfoPacket(2, true, BORIS, U"Boris"));
    state.handleCarInfo(connection, carInfoPacket(30, true, CLARA, U"Clara"));
    state.handleCarInfo(connection, carInfoPacket(30, false));
    state.handleCarInfo(connection, carInfoPacket(1, true, ANNA, U"Anna"));
    // Only Boris's reply is kept: Clara's was dropped by her not-connected reply, and Anna's
    // matches the driver slot 1 already holds.
    EXPECT_EQ(state.pendingCarInfos.size(), 1u);
    EXPECT_EQ(count("session_stint"), "1") << "nothing recorded without a session";

    // Starting the next session seats Anna again and applies Boris's kept reply, leaving nothing
    // pending.
    state.handleNewSessionInfo(connection, sessionPacket(3, "Race"));
    const std::string race = query("SELECT MAX(session_id) FROM `session`");
    EXPECT_EQ(count("session_stint", "session_id = " + race + " AND game_car_id = 1"), "1") << "carried over";
    EXPECT_EQ(count("session_stint", "session_id = " + race + " AND game_car_id = 2"), "1") << "kept reply applied";
    EXPECT_EQ(count("session_stint", "session_id = " + race), "2");
    EXPECT_EQ(rowStatus(2), CONNECTION_STATUS::CONNECTED);
    EXPECT_TRUE(state.pendingCarInfos.empty());
}

TEST_F(ConnectionTest, TheOverridesHandedInCorrectTheCarsClassAndTheDriversCountry)
{
    const auto stored = [this] {
        return query("SELECT car_class FROM `car` WHERE name = 'velmora_gt'") + " " +
               query("SELECT GROUP_CONCAT(CONCAT(name, ':', IFNULL(country, '')) ORDER BY steam64_id) FROM `user`");
    };
    state.handleNewConnection(connection, connectionPacket(0, ANNA, U"Anna"));
    ASSERT_EQ(stored(), "GT3 Anna:") << "nothing is corrected without overrides";

    // Overrides give the car a new class and two drivers their countries.
    state.settings.overrides = Model::Overrides({{CAR, "GT3 Pro"}}, {{std::to_string(ANNA), "SE"},
                                                                     {std::to_string(BORIS), "DE"}});
    // A known driver and car, then a new driver.
    state.handleNewConnection(connection, connectionPacket(0, ANNA, U"Anna"));
    state.handleNewConnection(connection, connectionPacket(1, BORIS, U"Boris"));
    // Both the known driver and car and the new driver are corrected when they connect.
    EXPECT_EQ(stored(), "GT3 Pro Anna:SE,Boris:DE");
    EXPECT_EQ(state.userStates[0].user.country, "SE");
    EXPECT_EQ(state.userStates[1].car.car_class, "GT3 Pro");
}

// Two new connections for one car slot without a closed connection between
// them (a lost datagram, a restarted race server): the stint that held the
// slot ends at its last lap, or at its start when it has none.
TEST_F(ConnectionTest, ANewConnectionToAnOccupiedSlotEndsTheStintThatHeldIt)
{
    // The round with laps ends the earlier stint at its last lap, and the round without laps ends
    // it at its start.
    for (const int laps : {2, 0}) {
        SCOPED_TRACE(std::to_string(laps) + " laps");
        state.handleNewConnection(connection, connectionPacket(4, ANNA, U"Anna"));
        for (int lap = 0; lap < laps; ++lap) {
            // Each lap gets a distinct time.
            state.handleLapCompleted(connection, lapOf(4, 91000 + lap));
        }
        const std::string earlier = std::to_string(state.userStates[4].stint.session_stint_id);

        state.handleNewConnection(connection, connectionPacket(4, BORIS, U"Boris"));
        const std::string endsAt =
            laps > 0 ? "(SELECT MAX(finished_at) FROM `stint_lap` WHERE stint_id = " + earlier + ")" : "started_at";
        EXPECT_EQ(query("SELECT finished_at = " + endsAt + " FROM `session_stint` WHERE session_stint_id = " + earlier),
                  "1");
        const std::string now = std::to_string(state.userStates[4].stint.session_stint_id);
        EXPECT_NE(now, earlier);
        // The new driver's stint is open.
        EXPECT_EQ(count("session_stint", "session_stint_id = " + now + " AND finished_at IS NULL"), "1");
        // Closes the slot so the next round starts from a free slot.
        closeConnection(4);
    }
    state.handleSessionEnd(connection, AC::UDP::SessionEnd{});
    // Ending the session finishes every stint still open.
    EXPECT_EQ(count("session_stint", "finished_at IS NULL"), "0") << "no stint of the finished session stays open";
}

// A writer restarted in the results screen keeps the drivers the race server
// reports until the next session starts; a driver whose connection closes
// meanwhile is not seated in it.
TEST_F(ConnectionTest, AConnectionClosedBetweenSessionsDropsTheCarInfoKeptForItsSlot)
{
    // A new state with no session, standing for a writer restarted between sessions.
    TestSupport::GameStateProbe restarted{settingsFor("Test Event"), AC::ServerConfig{}};
    // Anna in car 1, Boris in car 2 and Clara in car 30 (beyond the slots
    // of a full server) are reported; Boris and Clara leave again.
    restarted.handleCarInfo(connection, carInfoPacket(1, true, ANNA, U"Anna"));
    restarted.handleCarInfo(connection, carInfoPacket(2, true, BORIS, U"Boris"));
    restarted.handleCarInfo(connection, carInfoPacket(30, true, CLARA, U"Clara"));
    // Closing cars 2 and 30 drops the replies kept for them, leaving only Anna's.
    for (const std::uint8_t carId : {2, 30}) {
        restarted.handleConnectionClosed(connection, closedPacket(carId));
    }
    EXPECT_EQ(restarted.pendingCarInfos.size(), 1u);

    restarted.handleNewSessionInfo(connection, sessionPacket(3, "Race"));
    // Only car 1 is seated when the next session starts.
    EXPECT_EQ(query("SELECT GROUP_CONCAT(game_car_id) FROM `session_stint` WHERE session_id = " +
                    std::to_string(restarted.currentSession->session_id)),
              "1");
}
