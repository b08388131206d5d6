// Writers of several race servers on one database that see the same driver,
// car, layout, event, team or membership at the same instant: each looks it up,
// finds nothing and stores it. A lock on the table holds both between their
// look-up and their write, so the instant is the same on every run.

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <thread>

#include "ac/EntryListParser.hpp"
#include "support/TableLock.hpp"
#include "support/LifecycleFixture.hpp"

using namespace Velmora;

namespace {

class ConcurrentWritersTest : public TestSupport::LifecycleFixture {
protected:
    // One writer: its game state and its own connection.
    struct Writer {
        Writer(TestSupport::TestDatabase& database, AC::GameState::Settings settings, const std::string& raceServer)
            : connection(*database.config())
            , state(std::move(settings), AC::ServerConfig{})
        {
            state.settings.raceServer = raceServer;
        }
        DB::Connection connection;
        TestSupport::GameStateProbe state;
    };

    using Action = std::function<void(Writer&)>;

    // Runs `action` on both writers at once while `table` is locked, until both
    // wait for the lock; then lets them go on and waits for both.
    void runTogether(const std::string& table, const Action& action)
    {
        TestSupport::TableLock lock(*database.config(), table);
        std::exception_ptr failures[2];
        Writer* writers[2] = {&a, &b};
        std::thread threads[2];
        for (int i = 0; i < 2; ++i) {
            threads[i] = std::thread([&, i] {
                try {
                    action(*writers[i]);
                } catch (...) {
                    failures[i] = std::current_exception();
                }
            });
        }
        const bool bothWaiting = TestSupport::lockWaitsReach(connection, database.name(), 2);
        lock.release();
        for (std::thread& thread : threads) {
            thread.join();
        }
        ASSERT_TRUE(bothWaiting) << "the writers never both waited to write `" << table << "`";
        for (const std::exception_ptr& failure : failures) {
            if (failure) {
                std::rethrow_exception(failure);
            }
        }
    }

    // An entry list of one team with the drivers `guids`.
    std::string entryList(const std::string& name, const std::string& guids)
    {
        return dir.write("server/cfg/" + name + ".ini",
                         "[CAR_0]\nMODEL=velmora_gt\nSKIN=red\nDRIVERNAME=Red Team\nGUID=" + guids + "\n")
            .string();
    }

    static Action importTeams(const std::string& entryList)
    {
        return [entryList](Writer& w) {
            AC::EntryListParser::createFromIniFile(w.connection, w.state.settings.roots, w.state.settings.overrides,
                                                   EVENT, entryList, false);
        };
    }

    static constexpr std::int64_t EVENT = 42;
    Writer a{database, settingsFor("Test Event"), "host-a/127.0.0.1:11000"};
    Writer b{database, settingsFor("Test Event"), "host-b/127.0.0.1:11000"};
};

} // namespace

TEST_F(ConcurrentWritersTest, WhatTwoWritersFirstSeeAtOnceIsStoredOnce)
{
    const std::string anna = std::to_string(ANNA);
    const std::string boris = std::to_string(BORIS);
    writeCar("velmora_gt4");
    TestSupport::SquareTrack().writeInto(game(), "ring", "");
    const std::string oneDriver = entryList("one_driver", anna);
    const std::string twoDrivers = entryList("two_drivers", anna + ";" + boris);
    struct Case {
        const char* thing;
        std::string table;
        // Run by each writer in turn before, then by both at once.
        Action before;
        Action together;
        // How many rows there are of the thing.
        std::string count;
    };
    const Action startSession = [](Writer& w) { w.state.handleNewSessionInfo(w.connection, sessionPacket(2)); };
    const std::vector<Case> cases = {
        {"layout", "track_config", nullptr,
         [](Writer& w) { w.state.handleNewSessionInfo(w.connection, sessionPacket(2, "Qualify", "ring")); },
         "SELECT COUNT(*) FROM `track_config` WHERE track_name = 'ring'"},
        {"event", "event", nullptr, startSession,
         "SELECT COUNT(*) FROM `event` e JOIN `track_config` t ON t.track_config_id = e.track_config_id "
         "WHERE e.name = 'Test Event' AND t.track_name = 'square'"},
        {"driver", "user", startSession,
         [](Writer& w) { w.state.handleNewConnection(w.connection, connectionPacket(3, ANNA, U"Anna")); },
         "SELECT COUNT(*) FROM `user` WHERE steam64_id = " + anna},
        {"car", "car", startSession,
         [&](Writer& w) {
             const std::int64_t driver = &w == &a ? CLARA : BORIS;
             w.state.handleNewConnection(w.connection, connectionPacket(4, driver, U"Driver", "velmora_gt4"));
         },
         "SELECT COUNT(*) FROM `car` WHERE name = 'velmora_gt4'"},
        {"team", "team", nullptr, importTeams(oneDriver), "SELECT COUNT(*) FROM `team` WHERE name = 'Red Team'"},
        {"team membership", "team_member", importTeams(oneDriver), importTeams(twoDrivers),
         "SELECT COUNT(*) FROM `team_member` m JOIN `user` u ON u.user_id = m.user_id WHERE u.steam64_id = " + boris},
    };
    // The layout the event case starts on is stored by a writer of another event.
    TestSupport::GameStateProbe warmUp{settingsFor("Warm-up"), AC::ServerConfig{}};
    warmUp.handleNewSessionInfo(connection, sessionPacket(1, "Practice"));
    warmUp.clearSessionState(connection, Util::currentSqlTimestamp());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.thing);
        if (c.before) {
            c.before(a);
            c.before(b);
        }
        runTogether(c.table, c.together);
        EXPECT_EQ(query(c.count), "1");
    }
    // Both writers hold the same rows.
    EXPECT_EQ(a.state.currentTrackConfig->track_config_id, b.state.currentTrackConfig->track_config_id);
    EXPECT_EQ(a.state.currentEvent->event_id, b.state.currentEvent->event_id);
    EXPECT_EQ(a.state.userStates[3].user.user_id, b.state.userStates[3].user.user_id);
    EXPECT_EQ(a.state.userStates[4].car.car_id, b.state.userStates[4].car.car_id);
}
